#include "ui/dbselect_window.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QThread>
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
const QString kExitCaption = QStringLiteral("E&xit");

const QString kStartCaption = QStringLiteral("&Start Fix");

// The lines as the run's thread sees them: a copy taken when the run starts (the list is
// disabled during a run, so nothing changes them meanwhile). Unticking a line also unticks it
// in the list, on the window thread.
class RunLines final : public DatabaseLines {
  public:
    RunLines(std::vector<DatabaseLine> lines, QListWidget* list)
        : lines_(std::move(lines)), list_(list) {}
    std::size_t count() const override { return lines_.size(); }
    std::wstring text(std::size_t index) const override { return lines_.at(index).name; }
    bool ticked(std::size_t index) const override { return lines_.at(index).ticked; }
    void untick(std::size_t index) override {
        lines_.at(index).ticked = false;
        QMetaObject::invokeMethod(
            list_,
            [list = list_, row = static_cast<int>(index)] {
                if (QListWidgetItem* line = list->item(row)) line->setCheckState(Qt::Unchecked);
            },
            Qt::QueuedConnection);
    }

  private:
    std::vector<DatabaseLine> lines_;
    QListWidget* list_;
};

// The window's own progress view and the tests' tap, called in turn.
class BothViews final : public ProgressView {
  public:
    BothViews(ProgressView& first, ProgressView* second) : first_(first), second_(second) {}
    void show_database(const std::wstring& name) override {
        first_.show_database(name);
        if (second_ != nullptr) second_->show_database(name);
    }
    void show_count(long examined, long rewritten) override {
        first_.show_count(examined, rewritten);
        if (second_ != nullptr) second_->show_count(examined, rewritten);
    }
    void unload() override {
        first_.unload();
        if (second_ != nullptr) second_->unload();
    }

  private:
    ProgressView& first_;
    ProgressView* second_;
};

// Rows with room between their tick boxes whatever the font: the height of the text or of the
// box, whichever is taller, and a margin above and below in proportion to the font.
class RoomyRows final : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        const QWidget* view = option.widget;
        const QStyle* style = view != nullptr ? view->style() : QApplication::style();
        const int box = style->pixelMetric(QStyle::PM_IndicatorHeight, &option, view);
        const int text = option.fontMetrics.height();
        const int margin = std::max(2, text / 5);
        size.setHeight(std::max({size.height(), box, text}) + 2 * margin);
        return size;
    }

    // A style may outline the tick box in a shade of the window colour that all but vanishes on
    // a dark field; the box then gets an outline in the field's text colour, softened.
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QStyledItemDelegate::paint(painter, option, index);
        const QColor field = option.palette.color(QPalette::Base);
        const QColor outline = option.palette.color(QPalette::Window).darker(140);
        if (contrast_ratio(outline, field) >= 3.0) return;
        QStyleOptionViewItem item = option;
        initStyleOption(&item, index);
        if (!(item.features & QStyleOptionViewItem::HasCheckIndicator)) return;
        const QWidget* view = option.widget;
        const QStyle* style = view != nullptr ? view->style() : QApplication::style();
        const QRect box = style->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &item, view);
        const QColor text = option.palette.color(QPalette::Text);
        QColor soft;
        soft.setRgbF((text.redF() + field.redF()) / 2, (text.greenF() + field.greenF()) / 2,
                     (text.blueF() + field.blueF()) / 2);
        painter->save();
        painter->setPen(soft);
        painter->setBrush(Qt::NoBrush);
        painter->drawRect(box.adjusted(0, 0, -1, -1));
        painter->restore();
    }
};

}  // namespace

QWidget* create_selection_window() {
    return new DBSelect;
}

DBSelect::DBSelect(std::function<void()> terminate_action, QWidget* parent)
    : QDialog(parent), terminate_action_(std::move(terminate_action)) {
    if (!terminate_action_) terminate_action_ = [] { corvel::shut_down_and_exit(); };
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

DBSelect::~DBSelect() {
    if (run_thread_ == nullptr) return;
    // Only when the window goes while a run works (never in the program: it cannot be closed
    // then). The run stops before its next database; what it hands the window thread meanwhile
    // (a box, the pointer) is served here.
    disconnect(run_thread_, nullptr, this, nullptr);
    cancel_fix_ = true;
    while (!run_thread_->wait(10)) QCoreApplication::processEvents();
    delete run_thread_;
}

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
    // The blue as drawn where it reads well on the palette's background, a lighter or darker
    // blue where it would not (a dark theme).
    set_fore_colour(Label1, readable_on(vb_colour(0x00FF0000), palette().color(QPalette::Window)));
    place_twips(Label1, 120, 120, 4215, 255);

    DBList = new QListWidget(this);
    DBList->setObjectName("DBList");
    DBList->setFont(form_font(/*bold=*/true));
    DBList->setItemDelegate(new RoomyRows(DBList));
    // A plain box as wide as the frame the contents are kept inside: the style's own frame lost
    // its bottom line under the list's contents at some resolutions (144 dpi).
    DBList->setFrameStyle(QFrame::Box | QFrame::Plain);
    DBList->setLineWidth(1);
    DBList->setForegroundRole(QPalette::Mid);
    place_twips(DBList, 120, 480, 4335, 3210);
    Label1->setBuddy(DBList);

    cmdStart = new QPushButton(kStartCaption, this);
    cmdStart->setObjectName("cmdStart");
    cmdStart->setDefault(true);
    place_twips(cmdStart, 4560, 120, 1335, 375);

    // Auto-default like every button of a dialog: Enter on a button that has the focus presses
    // that button, and Start Fix takes Enter only while no other button has the focus.
    cmdExit = new QPushButton(kStoppingCaption, this);
    cmdExit->setObjectName("cmdExit");
    place_twips(cmdExit, 4560, 600, 1335, 375);

    Label3 = new QLabel("&Log File", this);
    Label3->setObjectName("Label3");
    place_twips(Label3, 120, 3960, 855, 255);

    txtLogFile = new QLineEdit(this);
    txtLogFile->setObjectName("txtLogFile");
    place_twips(txtLogFile, 960, 3960, 3495, 285);
    Label3->setBuddy(txtLogFile);

    DBList->setAccessibleName(QStringLiteral("Databases"));
    DBList->setAccessibleDescription(QStringLiteral(
        "The Dorvask 5.0 databases; tick those to fix. Space or a click ticks a line, Ctrl+A "
        "ticks or unticks all"));
    cmdStart->setAccessibleName(QStringLiteral("Start Fix"));
    cmdStart->setAccessibleDescription(QStringLiteral("Fixes the ticked databases"));
    cmdExit->setAccessibleName(QStringLiteral("Exit"));
    cmdExit->setAccessibleDescription(
        QStringLiteral("Ends the program; during a fix, stops it before the next database"));
    txtLogFile->setAccessibleName(QStringLiteral("Log File"));
    txtLogFile->setAccessibleDescription(QStringLiteral("Path of the fix log written by a run"));

    auto* tick_all_action = new QAction(QStringLiteral("&Tick All"), DBList);
    tick_all_action->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_A));
    tick_all_action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(tick_all_action, &QAction::triggered, this, &DBSelect::tick_all);
    auto* untick_all_action = new QAction(QStringLiteral("&Untick All"), DBList);
    connect(untick_all_action, &QAction::triggered, this, [this] {
        for (int i = 0; i < DBList->count(); ++i) DBList->item(i)->setCheckState(Qt::Unchecked);
    });
    DBList->addAction(tick_all_action);
    DBList->addAction(untick_all_action);
    DBList->setContextMenuPolicy(Qt::ActionsContextMenu);
    DBList->viewport()->installEventFilter(this);
    connect(DBList, &QListWidget::itemClicked, this, [this](QListWidgetItem* line) {
        // The box itself toggles the tick on the same click; a click on the name does it here.
        if (line != pressed_line_ || line->checkState() != pressed_state_) return;
        line->setCheckState(line->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
    });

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
        focus_the_enabled_button();
    }
}

void DBSelect::focus_the_enabled_button() {
    // Disabling a button takes the focus off it; Enter must still press what can be pressed.
    if (cmdStart->isEnabled()) {
        cmdStart->setFocus();
    } else if (cmdExit->isEnabled()) {
        cmdExit->setFocus();
    }
}

bool DBSelect::eventFilter(QObject* watched, QEvent* event) {
    if (watched == DBList->viewport() && event->type() == QEvent::MouseButtonPress) {
        const auto* press = static_cast<QMouseEvent*>(event);
        pressed_line_ = DBList->itemAt(press->position().toPoint());
        pressed_state_ = pressed_line_ != nullptr ? pressed_line_->checkState() : 0;
    }
    return QDialog::eventFilter(watched, event);
}

void DBSelect::tick_all() {
    bool all_ticked = true;
    for (int i = 0; i < DBList->count(); ++i)
        all_ticked = all_ticked && DBList->item(i)->checkState() == Qt::Checked;
    for (int i = 0; i < DBList->count(); ++i)
        DBList->item(i)->setCheckState(all_ticked ? Qt::Unchecked : Qt::Checked);
}

void DBSelect::start_fix() {
    if (running_) return;
    running_ = true;
    cancel_fix_ = false;
    // Only Exit may act during a run.
    cmdStart->setEnabled(false);
    DBList->setEnabled(false);
    txtLogFile->setEnabled(false);
    Label3->setEnabled(false);
    cmdExit->setFocus();

    std::vector<DatabaseLine> snapshot;
    snapshot.reserve(static_cast<std::size_t>(DBList->count()));
    for (int i = 0; i < DBList->count(); ++i)
        snapshot.push_back(DatabaseLine{DBList->item(i)->text().toStdWString(),
                                        DBList->item(i)->checkState() == Qt::Checked});
    run_line_count_ = snapshot.size();
    const std::wstring log_path = txtLogFile->text().toStdWString();
    run_thread_ = QThread::create([this, lines = std::move(snapshot), log_path]() mutable {
        RunLines run_lines(std::move(lines), DBList);
        BothViews views(*progress_, progress_tap_);
        FixContext context;
        context.progress = &views;
        report_ = run_fix(run_lines, log_path, context, cancel_fix_);
    });
    run_thread_->setObjectName(QStringLiteral("fix run"));
    connect(run_thread_, &QThread::finished, this, &DBSelect::run_ended);
    run_thread_->start();
}

void DBSelect::run_ended() {
    run_thread_->wait();
    delete run_thread_;
    run_thread_ = nullptr;
    // The unticks and the progress window's unload the run handed over arrive before this.
    cmdStart->setEnabled(true);
    DBList->setEnabled(true);
    txtLogFile->setEnabled(true);
    Label3->setEnabled(true);
    running_ = false;
    set_exit_status(report_.not_fixed.empty() ? kExitOk : kExitNotAllFixed);
    const EndMessage message = end_message(report_, run_line_count_);
    if (!message.text.empty()) MsgBox(message.text, message.style, kEndMessageTitle);
    cmdExit->setText(kExitCaption);
    cmdExit->setEnabled(true);
    focus_the_enabled_button();
}

void DBSelect::exit_pressed() {
    if (!running_ && (DBList->count() == 0 || cmdStart->isEnabled())) {
        terminate_action_();
        return;
    }
    if (!running_) return;
    cancel_fix_ = true;
    cmdExit->setText(kStoppingCaption);
    cmdExit->setEnabled(false);
}

void DBSelect::reject() {
    exit_pressed();
}

}  // namespace corvel::ui
