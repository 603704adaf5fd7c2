#include "ui/dbselect_window.h"

#include <QEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QWindow>

#include "app/exit_status.h"
#include "app/startup.h"
#include "diag/general.h"
#include "fix/fix_log.h"
#include "fix/fix_run.h"
#include "ui/application_look.h"
#include "ui/progress_window.h"
#include "ui/twips.h"

namespace corvel::ui {
namespace {

const std::wstring kAllConverted = L"All Dorvask 4.0 Databases have been converted to Dorvask 5.0";
const QString kExitCaption = QStringLiteral("Exit");

class ListLines final : public DatabaseLines {
  public:
    explicit ListLines(QListWidget* list) : list_(list) {}
    std::size_t count() const override { return static_cast<std::size_t>(list_->count()); }
    std::wstring text(std::size_t index) const override {
        const QListWidgetItem* line = item(index);
        return line != nullptr ? line->text().toStdWString() : std::wstring();
    }
    bool ticked(std::size_t index) const override {
        const QListWidgetItem* line = item(index);
        return line != nullptr && line->checkState() == Qt::Checked;
    }
    void untick(std::size_t index) override {
        if (QListWidgetItem* line = item(index)) line->setCheckState(Qt::Unchecked);
    }

  private:
    QListWidgetItem* item(std::size_t index) const { return list_->item(static_cast<int>(index)); }
    QListWidget* list_;
};

}  // namespace

QWidget* create_selection_window() {
    return new DBSelect;
}

DBSelect::DBSelect(std::function<void()> terminate_action, QWidget* parent)
    : QDialog(parent), terminate_action_(std::move(terminate_action)) {
    if (!terminate_action_) terminate_action_ = [] { corvel::terminate(); };
    build_form();
    progress_ = std::make_unique<ProgressWindow>(this);
    connect(qApp, &QGuiApplication::focusWindowChanged, this, [this](QWindow* window) {
        if (window == focus_latest_) return;
        focus_before_ = focus_latest_;
        focus_latest_ = window;
    });
    focus_latest_ = QGuiApplication::focusWindow();
    load();
}

DBSelect::~DBSelect() = default;

void DBSelect::build_form() {
    setObjectName("DBSelect");
    setWindowTitle("Corvel Mender");
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setAttribute(Qt::WA_DeleteOnClose);
    setFont(form_font());
    setFixedSize(size_twips(6075, 4365, this));

    Label1 = new QLabel("Select the Dorvask 5.0 databases that you want to fix.", this);
    Label1->setObjectName("Label1");
    set_fore_colour(Label1, vb_colour(0x00FF0000));
    place_twips(Label1, 120, 120, 4215, 255);

    DBList = new QListWidget(this);
    DBList->setObjectName("DBList");
    DBList->setFont(form_font(/*bold=*/true));
    place_twips(DBList, 120, 480, 4335, 3210);

    cmdStart = new QPushButton("Start Fix", this);
    cmdStart->setObjectName("cmdStart");
    cmdStart->setDefault(true);
    place_twips(cmdStart, 4560, 120, 1335, 375);

    // Auto-default like every button of a dialog: Enter on a button that has the focus presses
    // that button, and Start Fix takes Enter only while no other button has the focus.
    cmdExit = new QPushButton(kStoppingCaption, this);
    cmdExit->setObjectName("cmdExit");
    place_twips(cmdExit, 4560, 600, 1335, 375);

    Label3 = new QLabel("Log File", this);
    Label3->setObjectName("Label3");
    place_twips(Label3, 120, 3960, 855, 255);

    txtLogFile = new QLineEdit(this);
    txtLogFile->setObjectName("txtLogFile");
    place_twips(txtLogFile, 960, 3960, 3495, 285);

    // Sized for the longer of its two captions.
    fit_texts(this);
    cmdExit->setText(kExitCaption);

    connect(cmdStart, &QPushButton::clicked, this, &DBSelect::start_fix);
    connect(cmdExit, &QPushButton::clicked, this, &DBSelect::exit_pressed);

    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        move(area.left() + (area.width() - width()) / 2,
             area.top() + (area.height() - height()) / 2);
    }
}

void DBSelect::load() {
    for (const std::wstring& name : build_database_list()) {
        auto* line = new QListWidgetItem(QString::fromStdWString(name), DBList);
        line->setFlags(line->flags() | Qt::ItemIsUserCheckable);
        line->setCheckState(Qt::Unchecked);
    }
}

bool DBSelect::event(QEvent* event) {
    // A form that is shown becomes the active window; window managers would see to it, a bare
    // X server does not.
    if (event->type() == QEvent::Show && !activated_once_) activateWindow();
    if (event->type() == QEvent::WindowActivate) {
        QWindow* came_from = focus_latest_ == windowHandle() ? focus_before_ : focus_latest_;
        const bool from_program_window = came_from != nullptr && came_from != windowHandle() &&
                                         came_from->modality() == Qt::NonModal;
        const bool counts = !activated_once_ || from_program_window;
        activated_once_ = true;
        const bool handled = QDialog::event(event);
        if (counts) activated();
        return handled;
    }
    return QDialog::event(event);
}

void DBSelect::activated() {
    txtLogFile->setText(QString::fromStdWString(default_log_path(program_directory())));
    if (DBList->count() == 0) {
        cmdStart->setEnabled(false);
        MsgBox(kAllConverted, kMsgExclamation);
    }
}

void DBSelect::start_fix() {
    if (running_) return;
    running_ = true;
    // Between databases the run lets the user's events through: only Exit may act on them.
    cmdStart->setEnabled(false);
    DBList->setEnabled(false);
    ListLines lines(DBList);
    FixContext context;
    context.progress = progress_.get();
    const RunReport report =
        run_fix(lines, txtLogFile->text().toStdWString(), context, cancel_fix_);
    cmdStart->setEnabled(true);
    DBList->setEnabled(true);
    // Disabling Start Fix moved the focus to Exit, where Enter would end the program.
    cmdStart->setFocus();
    running_ = false;
    set_exit_status(report.not_fixed.empty() ? kExitOk : kExitNotAllFixed);
    const EndMessage message = end_message(report, lines.count());
    if (!message.text.empty()) MsgBox(message.text, message.style, kEndMessageTitle);
    cmdExit->setText(kExitCaption);
    cmdStart->setFocus();
}

void DBSelect::exit_pressed() {
    if (DBList->count() == 0 || cmdStart->isEnabled()) {
        terminate_action_();
        return;
    }
    cancel_fix_ = true;
    cmdExit->setText(kStoppingCaption);
    cmdExit->repaint();
}

void DBSelect::reject() {
    exit_pressed();
}

}  // namespace corvel::ui
