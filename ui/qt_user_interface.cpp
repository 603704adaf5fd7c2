#include "ui/qt_user_interface.h"

#include <QApplication>
#include <QCursor>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QSpacerItem>
#include <QString>
#include <QThread>

#include "ui/application_look.h"
#include "ui/progress_window.h"

namespace corvel::ui {
namespace {

QMessageBox::Icon icon_of(int style) {
    switch (style & 0x70) {
        case kMsgCritical:
            return QMessageBox::Critical;
        case kMsgQuestion:
            return QMessageBox::Question;
        case kMsgExclamation:
            return QMessageBox::Warning;
        case kMsgInformation:
            return QMessageBox::Information;
        default:
            return QMessageBox::NoIcon;
    }
}

bool on_window_thread() {
    return QThread::currentThread() == qApp->thread();
}

// Runs action on the window thread and returns when it has run there.
template <typename Action>
void on_window_thread_and_wait(Action action) {
    QMetaObject::invokeMethod(qApp, action, Qt::BlockingQueuedConnection);
}

}  // namespace

int title_bar_width(const QString& title, const QFont& font) {
    QFont bold = font;
    bold.setBold(true);
    const QFontMetrics metrics(bold);
    // Room beside the text for the window manager's icon and buttons, in proportion to the font.
    return metrics.horizontalAdvance(title) + 8 * metrics.height();
}

std::unique_ptr<QMessageBox> create_message_box(const std::wstring& prompt, int style,
                                                const std::wstring& title, QWidget* parent) {
    auto box = std::make_unique<QMessageBox>(
        icon_of(style), QString::fromStdWString(title.empty() ? kApplicationTitle : title),
        QString::fromStdWString(prompt), QMessageBox::Ok, parent);
    box->setObjectName(QStringLiteral("MsgBox"));
    box->setFont(form_font());
    box->setWindowIcon(application_icon());
    // A message box sizes itself to its text; a spacer across its grid keeps it as wide as the
    // title bar needs for the whole title.
    if (auto* grid = qobject_cast<QGridLayout*>(box->layout())) {
        grid->addItem(new QSpacerItem(title_bar_width(box->windowTitle(), box->font()), 0,
                                      QSizePolicy::Minimum, QSizePolicy::Fixed),
                      grid->rowCount(), 0, 1, grid->columnCount());
    }
    return box;
}

QtUserInterface::~QtUserInterface() {
    if (busy_) QApplication::restoreOverrideCursor();
    if (&user_interface() == this) set_user_interface(nullptr);
}

void QtUserInterface::message_box(const std::wstring& prompt, int style,
                                  const std::wstring& title) {
    if (!on_window_thread()) {
        on_window_thread_and_wait([&] { message_box(prompt, style, title); });
        return;
    }
    const std::unique_ptr<QMessageBox> box =
        create_message_box(prompt, style, title, QApplication::activeWindow());
    // The user has to be able to tell the box can be answered, even while the program is busy.
    if (busy_) QApplication::setOverrideCursor(Qt::ArrowCursor);
    box->exec();
    if (busy_) QApplication::restoreOverrideCursor();
}

void QtUserInterface::set_busy_pointer(bool busy) {
    if (!on_window_thread()) {
        on_window_thread_and_wait([this, busy] { set_busy_pointer(busy); });
        return;
    }
    if (busy == busy_) return;
    busy_ = busy;
    if (busy) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
    } else {
        QApplication::restoreOverrideCursor();
    }
}

void deliver_pending_events() {
    // With the GLib event dispatcher one pass can leave the window system's queued input (a click
    // on Exit) for the next; the second pass delivers it. Neither pass waits for new events.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

void QtUserInterface::process_pending_events() {
    // Off the window thread there is nothing to let through: the window thread's own loop
    // delivers every event as it comes, a press of Exit included.
    if (on_window_thread()) deliver_pending_events();
}

}  // namespace corvel::ui
