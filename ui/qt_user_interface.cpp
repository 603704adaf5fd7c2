#include "ui/qt_user_interface.h"

#include <QApplication>
#include <QCursor>
#include <QMessageBox>
#include <QString>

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

}  // namespace

QtUserInterface::~QtUserInterface() {
    if (busy_) QApplication::restoreOverrideCursor();
    if (&user_interface() == this) set_user_interface(nullptr);
}

void QtUserInterface::message_box(const std::wstring& prompt, int style,
                                  const std::wstring& title) {
    QMessageBox box(icon_of(style),
                    QString::fromStdWString(title.empty() ? kApplicationTitle : title),
                    QString::fromStdWString(prompt), QMessageBox::Ok, QApplication::activeWindow());
    box.setObjectName(QStringLiteral("MsgBox"));
    // The user has to be able to tell the box can be answered, even while the program is busy.
    if (busy_) QApplication::setOverrideCursor(Qt::ArrowCursor);
    box.exec();
    if (busy_) QApplication::restoreOverrideCursor();
}

void QtUserInterface::set_busy_pointer(bool busy) {
    if (busy == busy_) return;
    busy_ = busy;
    if (busy) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
    } else {
        QApplication::restoreOverrideCursor();
    }
}

void QtUserInterface::process_pending_events() {
    QCoreApplication::processEvents();
}

}  // namespace corvel::ui
