#include "ui/progress_window.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QLabel>
#include <QScreen>
#include <QThread>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <vector>

#include "ui/application_look.h"
#include "ui/twips.h"
#include "ui/x11_hints.h"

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

    // Some window managers offer to minimize it whatever it asks for, and minimize its owner
    // with it (openbox minimizes a whole family of windows): both come back at once, since the
    // run goes on and Exit must stay within reach.
    void changeEvent(QEvent* event) override {
        QWidget::changeEvent(event);
        if (event->type() != QEvent::WindowStateChange || !isMinimized()) return;
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (QWidget* owner = parentWidget()) owner->window()->showNormal();
                showNormal();
            },
            Qt::QueuedConnection);
    }
};

}  // namespace

QColor vb_colour(uint32_t bgr) {
    return QColor(static_cast<int>(bgr & 0xFF), static_cast<int>((bgr >> 8) & 0xFF),
                  static_cast<int>((bgr >> 16) & 0xFF));
}

namespace {

double relative_luminance(const QColor& colour) {
    const auto linear = [](double c) {
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) +
           0.0722 * linear(colour.blueF());
}

}  // namespace

double contrast_ratio(const QColor& a, const QColor& b) {
    const double la = relative_luminance(a);
    const double lb = relative_luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor readable_on(const QColor& wanted, const QColor& background) {
    // Above the 4.5:1 that guidelines ask of small text, so that the edges of drawn letters,
    // which are never quite the full colour, still reach it.
    constexpr double kLeast = 5.0;
    if (contrast_ratio(wanted, background) >= kLeast) return wanted;
    const QColor towards = relative_luminance(background) < 0.18 ? QColor(Qt::white) : Qt::black;
    for (int step = 1; step <= 20; ++step) {
        const double t = step / 20.0;
        const QColor mixed = QColor::fromRgbF(
            static_cast<float>(wanted.redF() + (towards.redF() - wanted.redF()) * t),
            static_cast<float>(wanted.greenF() + (towards.greenF() - wanted.greenF()) * t),
            static_cast<float>(wanted.blueF() + (towards.blueF() - wanted.blueF()) * t));
        if (contrast_ratio(mixed, background) >= kLeast) return mixed;
    }
    return towards;
}

QString count_text(long examined, long rewritten) {
    return QStringLiteral("Records examined: %1, rewritten: %2").arg(examined).arg(rewritten);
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
    // A fixed background takes a fixed text colour with it: a dark palette's light texts would
    // vanish on the pale yellow.
    QPalette palette = form->palette();
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Window, vb_colour(0x0080FFFF));
        palette.setColor(group, QPalette::WindowText, Qt::black);
        palette.setColor(group, QPalette::Text, Qt::black);
    }
    palette.setColor(QPalette::Disabled, QPalette::Window, vb_colour(0x0080FFFF));
    palette.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x50, 0x50, 0x50));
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
    // Wide enough for the largest counts from the start: the form never grows during a walk.
    count->setText(count_text(kWidestCount, kWidestCount));
    fit_texts(form);
    count->clear();

    form->setAccessibleName(QStringLiteral("Fix progress"));
    form->setAccessibleDescription(
        QStringLiteral("The database being fixed and the records examined and rewritten so far"));
    name->setAccessibleName(QStringLiteral("Database being fixed"));
    count->setAccessibleName(QStringLiteral("Records examined and rewritten"));
    return form;
}

ProgressWindow::ProgressWindow(QWidget* owner) : owner_(owner) {}

ProgressWindow::~ProgressWindow() {
    unload_now();
}

bool ProgressWindow::on_window_thread() const {
    return QThread::currentThread() == thread();
}

void ProgressWindow::load() {
    form_ = create_progress_form(owner_);
    name_ = form_->findChild<QLabel*>("lbldbname");
    count_ = form_->findChild<QLabel*>("lblcount");
    // Placed before its native window exists, so that the place is its frame's.
    place();
    keep_out_of_taskbar_and_move_only(form_);
}

void ProgressWindow::place() {
    if (owner_ == nullptr) return;
    const QRect owner_frame = owner_->frameGeometry();
    const QRect owner_inside = owner_->geometry();
    // The window manager's frame of the form is not known before it is shown: the owner's, whose
    // frame comes from the same window manager, stands in for it.
    const QMargins frame_margins(
        owner_inside.left() - owner_frame.left(), owner_inside.top() - owner_frame.top(),
        owner_frame.right() - owner_inside.right(), owner_frame.bottom() - owner_inside.bottom());
    const QSize outer = form_->size().grownBy(frame_margins);
    const float top =
        static_cast<float>(owner_frame.top()) + static_cast<float>(owner_frame.height()) / 4;
    const float left =
        static_cast<float>(owner_frame.left()) + static_cast<float>(owner_frame.width()) / 4;
    QRect at(QPoint(static_cast<int>(left), static_cast<int>(top)), outer);

    // Down past every control of the owner that the user can still use.
    const int gap = twips_to_pixels(60, owner_);
    std::vector<QRect> usable;
    for (const QWidget* control : owner_->findChildren<QWidget*>()) {
        if (control->isWindow() || !control->isVisible() || !control->isEnabled() ||
            control->focusPolicy() == Qt::NoFocus)
            continue;
        usable.emplace_back(control->mapToGlobal(QPoint(0, 0)), control->size());
    }
    std::sort(usable.begin(), usable.end(),
              [](const QRect& a, const QRect& b) { return a.top() < b.top(); });
    for (const QRect& control : usable) {
        if (at.intersects(control.adjusted(-gap, -gap, gap, gap)))
            at.moveTop(control.bottom() + 1 + gap);
    }

    // On the screen, whole.
    const QScreen* screen = owner_->screen();
    if (screen != nullptr) {
        const QRect area = screen->availableGeometry();
        if (at.right() > area.right()) at.moveRight(area.right());
        if (at.bottom() > area.bottom()) at.moveBottom(area.bottom());
        if (at.left() < area.left()) at.moveLeft(area.left());
        if (at.top() < area.top()) at.moveTop(area.top());
    }
    form_->move(at.topLeft());
}

void ProgressWindow::show_database(const std::wstring& name) {
    const QString text = QString::fromStdWString(name);
    if (on_window_thread()) {
        show_database_now(text);
        return;
    }
    since_handed_.invalidate();
    QMetaObject::invokeMethod(
        this, [this, text] { show_database_now(text); }, Qt::QueuedConnection);
}

void ProgressWindow::show_database_now(const QString& name) {
    if (form_ == nullptr) load();
    name_->setText(name);
    count_->clear();
    fit_texts(form_);
    form_->show();
    form_->update();
    since_paint_.invalidate();
}

void ProgressWindow::show_count(long examined, long rewritten) {
    if (on_window_thread()) {
        if (since_paint_.isValid() && since_paint_.elapsed() < repaint_interval_ms_) return;
        show_count_now(examined, rewritten);
        if (count_ != nullptr) count_->repaint();
        return;
    }
    latest_examined_ = examined;
    latest_rewritten_ = rewritten;
    if (since_handed_.isValid() && since_handed_.elapsed() < repaint_interval_ms_) return;
    // One repaint waiting is enough: it shows the latest counts when it runs.
    if (count_waiting_.exchange(true)) return;
    since_handed_.start();
    QMetaObject::invokeMethod(
        this,
        [this] {
            count_waiting_ = false;
            show_count_now(latest_examined_, latest_rewritten_);
        },
        Qt::QueuedConnection);
}

void ProgressWindow::show_count_now(long examined, long rewritten) {
    if (form_ == nullptr || count_ == nullptr) return;
    count_->setText(count_text(examined, rewritten));
    fit_texts(form_);
    since_paint_.start();
}

void ProgressWindow::unload() {
    if (on_window_thread()) {
        unload_now();
        return;
    }
    QMetaObject::invokeMethod(
        this, [this] { unload_now(); }, Qt::QueuedConnection);
}

void ProgressWindow::unload_now() {
    delete form_.data();
    form_ = nullptr;
}

}  // namespace corvel::ui
