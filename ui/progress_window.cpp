#include "ui/progress_window.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QLabel>
#include <QThread>
#include <QWidget>
#include <QWindow>

#include "ui/application_look.h"
#include "ui/twips.h"

namespace corvel::ui {
namespace {

// The form refuses every close the user asks for; the program unloads it by deleting it. A tool
// window owned by the selection window, so that it stays above it, also when that is clicked.
class ProgressForm final : public QWidget {
  public:
    explicit ProgressForm(QWidget* parent)
        : QWidget(parent, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {}

  protected:
    void closeEvent(QCloseEvent* event) override { event->ignore(); }
};

}  // namespace

QColor vb_colour(uint32_t bgr) {
    return QColor(static_cast<int>(bgr & 0xFF), static_cast<int>((bgr >> 8) & 0xFF),
                  static_cast<int>((bgr >> 16) & 0xFF));
}

QFont form_font(bool bold) {
    QFont font;
    font.setFamilies({"MS Sans Serif", "Microsoft Sans Serif", "Arial", "Liberation Sans",
                      "Nimbus Sans", "Helvetica"});
    font.setStyleHint(QFont::SansSerif);
    font.setPointSizeF(8.25);
    font.setBold(bold);
    return font;
}

void set_fore_colour(QWidget* widget, const QColor& colour) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour);
    palette.setColor(QPalette::Text, colour);
    widget->setPalette(palette);
}

QWidget* create_progress_form(QWidget* parent) {
    auto* form = new ProgressForm(parent);
    form->setObjectName("frmProgress");
    form->setWindowTitle("Corvel Mender");
    form->setFont(form_font());
    form->setAttribute(Qt::WA_ShowWithoutActivating);
    form->setFixedSize(size_twips(4860, 1260, form));
    QPalette palette = form->palette();
    palette.setColor(QPalette::Window, vb_colour(0x0080FFFF));
    form->setPalette(palette);
    form->setAutoFillBackground(true);

    auto* label = new QLabel("Fixing Database", form);
    label->setObjectName("Label1");
    label->setAlignment(Qt::AlignRight | Qt::AlignTop);
    set_fore_colour(label, vb_colour(0x00FF0000));
    place_twips(label, 563, 443, 1695, 255);

    auto* name = new QLabel(form);
    name->setObjectName("lbldbname");
    name->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    place_twips(name, 2363, 443, 1935, 375);

    auto* count = new QLabel(form);
    count->setObjectName("lblcount");
    count->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    place_twips(count, 563, 878, 3735, 255);
    fit_texts(form);
    return form;
}

ProgressWindow::ProgressWindow(QWidget* owner) : owner_(owner) {}

ProgressWindow::~ProgressWindow() {
    unload();
}

void ProgressWindow::load() {
    form_ = create_progress_form(owner_);
    name_ = form_->findChild<QLabel*>("lbldbname");
    count_ = form_->findChild<QLabel*>("lblcount");
    if (owner_ != nullptr) {
        const QRect frame = owner_->frameGeometry();
        const float top = static_cast<float>(frame.top()) + static_cast<float>(frame.height()) / 4;
        const float left = static_cast<float>(frame.left()) + static_cast<float>(frame.width()) / 4;
        form_->move(static_cast<int>(left), static_cast<int>(top));
    }
}

void ProgressWindow::show_database(const std::wstring& name) {
    if (form_ == nullptr) load();
    name_->setText(QString::fromStdWString(name));
    count_->clear();
    fit_texts(form_);
    form_->show();
    wait_until_exposed();
    form_->repaint();
    since_paint_.start();
}

void ProgressWindow::wait_until_exposed() {
    // A window is painted only once the window system has exposed it, and that news arrives as
    // an event. Window-system events are let through for it; input events are not.
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        const QWindow* window = form_ != nullptr ? form_->windowHandle() : nullptr;
        if (window == nullptr || window->isExposed() || waited.elapsed() >= kExposeWaitMs) return;
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        if (form_ != nullptr && form_->windowHandle() != nullptr &&
            !form_->windowHandle()->isExposed())
            QThread::msleep(5);
    }
}

void ProgressWindow::show_count(long examined, long rewritten) {
    if (form_ == nullptr || count_ == nullptr) return;
    if (since_paint_.isValid() && since_paint_.elapsed() < repaint_interval_ms_) return;
    count_->setText(
        QStringLiteral("Records examined: %1, rewritten: %2").arg(examined).arg(rewritten));
    fit_texts(form_);
    count_->repaint();
    // The program's other windows are painted here too (a window moved away from the selection
    // window leaves no ghost), but the user's input waits for the point between databases.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    since_paint_.start();
}

void ProgressWindow::unload() {
    delete form_.data();
    form_ = nullptr;
}

}  // namespace corvel::ui
