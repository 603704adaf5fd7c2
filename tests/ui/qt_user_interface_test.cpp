// The Qt user interface hook: message boxes, the application-wide busy pointer and one delivery
// of pending events, on the offscreen platform.
#include "ui/qt_user_interface.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <optional>
#include <thread>

#include "diag/general.h"
#include "tests/ui/qt_app.h"

namespace corvel::ui {
namespace {

struct SeenBox {
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString title;
    QString text;
    QMessageBox::StandardButtons buttons;
    std::optional<Qt::CursorShape> cursor;
};

// Answers the next modal box with OK and reports what it showed.
void answer_next_box(SeenBox& seen) {
    QTimer::singleShot(0, [&seen] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        seen.icon = box->icon();
        seen.title = box->windowTitle();
        seen.text = box->text();
        seen.buttons = box->standardButtons();
        if (const QCursor* cursor = QApplication::overrideCursor()) seen.cursor = cursor->shape();
        box->button(QMessageBox::Ok)->click();
    });
}

class QtUserInterfaceTest : public testing::Test {
  protected:
    void SetUp() override { test::qt_app(); }
};

TEST_F(QtUserInterfaceTest, BoxesShowTheIconOfTheStyleAndOkOnly) {
    QtUserInterface ui;
    const struct {
        int style;
        QMessageBox::Icon icon;
    } cases[] = {
        {kMsgOkOnly, QMessageBox::NoIcon},           {kMsgCritical, QMessageBox::Critical},
        {kMsgQuestion, QMessageBox::Question},       {kMsgExclamation, QMessageBox::Warning},
        {kMsgInformation, QMessageBox::Information},
    };
    for (const auto& c : cases) {
        SeenBox seen;
        answer_next_box(seen);
        ui.message_box(L"Prompt \u00e9", c.style, L"Dorvask 5.0 Conversion Utility ");
        EXPECT_EQ(seen.icon, c.icon) << "style " << c.style;
        EXPECT_EQ(seen.title, QStringLiteral("Dorvask 5.0 Conversion Utility "));
        EXPECT_EQ(seen.text, QString::fromUtf8("Prompt \xc3\xa9"));
        EXPECT_EQ(seen.buttons, QMessageBox::Ok);
    }
}

TEST_F(QtUserInterfaceTest, PlainBoxesThroughTheHookCarryTheApplicationTitle) {
    QtUserInterface ui;
    set_user_interface(&ui);
    SeenBox seen;
    answer_next_box(seen);
    MsgBox(L"Form name: LOGIN");
    EXPECT_EQ(seen.title, QStringLiteral("Corvel Mender"));
    EXPECT_EQ(seen.text, QStringLiteral("Form name: LOGIN"));
    EXPECT_EQ(seen.icon, QMessageBox::NoIcon);
    set_user_interface(nullptr);
}

TEST_F(QtUserInterfaceTest, BusyPointerIsOneApplicationWideSetting) {
    {
        QtUserInterface ui;
        ASSERT_EQ(QApplication::overrideCursor(), nullptr);
        ui.set_busy_pointer(true);
        ui.set_busy_pointer(true);
        ASSERT_NE(QApplication::overrideCursor(), nullptr);
        EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);

        // A box can be answered with the ordinary pointer; the busy one comes back after it.
        SeenBox seen;
        answer_next_box(seen);
        ui.message_box(L"busy", 0, L"t");
        EXPECT_EQ(seen.cursor, Qt::ArrowCursor);
        ASSERT_NE(QApplication::overrideCursor(), nullptr);
        EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);

        ui.set_busy_pointer(false);
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
        ui.set_busy_pointer(false);
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
        ui.set_busy_pointer(true);
    }
    // Gone with the interface that set it.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(QtUserInterfaceTest, PendingEventsAreDeliveredOnce) {
    QtUserInterface ui;
    int delivered = 0;
    QTimer::singleShot(0, [&] {
        ++delivered;
        // Posted while the first is delivered: waits for the next delivery.
        QMetaObject::invokeMethod(
            qApp, [&] { ++delivered; }, Qt::QueuedConnection);
    });
    ui.process_pending_events();
    EXPECT_GE(delivered, 1);
    ui.process_pending_events();
    EXPECT_EQ(delivered, 2);
}

// A run of the fix calls the hook from its own thread: the box is shown on the window thread and
// the call returns once it has been answered; the pointer is set there too.
TEST_F(QtUserInterfaceTest, CallsFromAnotherThreadAreServedOnTheWindowThread) {
    QtUserInterface ui;
    QString seen_text;
    std::optional<Qt::CursorShape> seen_cursor;
    bool box_on_window_thread = false;
    // The box comes when the window thread serves the call: answered from a timer of this
    // thread, which runs inside the box's own loop.
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) return;
        box_on_window_thread =
            box->thread() == QThread::currentThread() && QThread::currentThread() == qApp->thread();
        seen_text = box->text();
        if (const QCursor* cursor = QApplication::overrideCursor()) seen_cursor = cursor->shape();
        box->button(QMessageBox::Ok)->click();
    });
    answer.start(10);
    std::atomic<bool> done = false;
    std::thread run([&] {
        ui.set_busy_pointer(true);
        ui.message_box(L"Unable to open log file: Error No such file or directory", kMsgOkOnly,
                       L"");
        ui.process_pending_events();  // nothing to do off the window thread; returns at once
        done = true;
    });
    QElapsedTimer clock;
    clock.start();
    while (!done && clock.elapsed() < 10000) QCoreApplication::processEvents();
    run.join();
    ASSERT_TRUE(done);
    EXPECT_TRUE(box_on_window_thread);
    EXPECT_EQ(seen_text, "Unable to open log file: Error No such file or directory");
    // The busy pointer was set (the box showed the arrow over it) and is still on.
    EXPECT_EQ(seen_cursor, Qt::ArrowCursor);
    EXPECT_TRUE(ui.busy());
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    ui.set_busy_pointer(false);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(QtUserInterfaceTest, UninstallsItselfWhenDestroyed) {
    auto ui = std::make_unique<QtUserInterface>();
    set_user_interface(ui.get());
    EXPECT_EQ(&user_interface(), ui.get());
    ui.reset();
    EXPECT_EQ(dynamic_cast<QtUserInterface*>(&user_interface()), nullptr);
}

}  // namespace
}  // namespace corvel::ui
