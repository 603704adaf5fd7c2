// frmProgress on the offscreen platform.
#include "ui/progress_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QWindow>
#include <atomic>
#include <thread>

#include "tests/ui/qt_app.h"
#include "ui/twips.h"

namespace corvel {
namespace {

// Counts the paint events a widget receives.
class PaintCounter final : public QObject {
  public:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
    int paints = 0;
};

class ProgressWindowTest : public testing::Test {
  protected:
    static void SetUpTestSuite() { test::qt_app(); }

    void SetUp() override {
        owner_.setGeometry(100, 80, 400, 300);
        owner_.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&owner_));
    }

    QWidget owner_;
};

TEST_F(ProgressWindowTest, TheFormAsDrawnPlacedOnItsOwner) {
    ui::ProgressWindow progress(&owner_);
    EXPECT_EQ(progress.form(), nullptr);
    progress.show_database(L"ALPHA");
    QWidget* form = progress.form();
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->objectName(), "frmProgress");
    EXPECT_EQ(form->windowTitle(), "Corvel Mender");
    EXPECT_TRUE(form->isVisible());
    EXPECT_TRUE(form->isWindow());
    // As drawn, or wider where the largest counts need it: it never grows during a walk.
    EXPECT_GE(form->width(), ui::size_twips(4860, 1260, form).width());
    EXPECT_EQ(form->height(), ui::size_twips(4860, 1260, form).height());
    EXPECT_EQ(form->minimumSize(), form->maximumSize());
    const QSize loaded_size = form->size();
    EXPECT_FALSE(form->windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_TRUE(form->windowFlags() & Qt::CustomizeWindowHint);
    EXPECT_EQ(form->palette().color(QPalette::Window), QColor(0xFF, 0xFF, 0x80));
    EXPECT_TRUE(form->autoFillBackground());

    const QRect frame = owner_.frameGeometry();
    EXPECT_EQ(form->pos(),
              QPoint(frame.left() + frame.width() / 4, frame.top() + frame.height() / 4));

    const auto px = [form](int twips) { return ui::twips_to_pixels(twips, form); };
    auto* label = form->findChild<QLabel*>("Label1");
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), "Fixing Database");
    EXPECT_TRUE(label->alignment() & Qt::AlignRight);
    EXPECT_EQ(label->palette().color(QPalette::WindowText), QColor(0, 0, 255));
    EXPECT_EQ(label->geometry(), QRect(px(563), px(443), px(1695), px(255)));
    auto* name = form->findChild<QLabel*>("lbldbname");
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->text(), "ALPHA");
    EXPECT_EQ(name->geometry(), QRect(px(2363), px(443), px(1935), px(375)));

    progress.set_repaint_interval(0);
    progress.show_count(ui::kWidestCount, ui::kWidestCount);
    EXPECT_EQ(form->size(), loaded_size);
    // A fixed background with the dark texts that go with it, whatever the palette.
    EXPECT_EQ(name->palette().color(QPalette::WindowText), QColor(Qt::black));

    // The user cannot close it.
    EXPECT_FALSE(form->close());
    EXPECT_TRUE(form->isVisible());

    // The next database only changes the name; the form stays where it is.
    owner_.move(300, 200);
    progress.show_database(L"BETA");
    EXPECT_EQ(progress.form(), form);
    EXPECT_EQ(name->text(), "BETA");
    EXPECT_EQ(form->pos(),
              QPoint(frame.left() + frame.width() / 4, frame.top() + frame.height() / 4));

    // Unloaded, it is loaded and placed again by the next database.
    progress.unload();
    EXPECT_EQ(progress.form(), nullptr);
    EXPECT_EQ(owner_.findChild<QWidget*>("frmProgress"), nullptr);
    progress.show_database(L"GAMMA");
    ASSERT_NE(progress.form(), nullptr);
    const QRect moved = owner_.frameGeometry();
    EXPECT_EQ(progress.form()->pos(),
              QPoint(moved.left() + moved.width() / 4, moved.top() + moved.height() / 4));
}

// Where the quarter placement would cover a control the user can still use, the form stands
// below it; disabled controls may be covered.
TEST_F(ProgressWindowTest, TheFormHidesNoEnabledControlOfItsOwner) {
    auto* usable = new QPushButton("Exit", &owner_);
    usable->setGeometry(120, 60, 90, 25);
    auto* disabled = new QPushButton("Start", &owner_);
    disabled->setGeometry(120, 200, 90, 25);
    disabled->setEnabled(false);
    usable->show();
    disabled->show();
    ui::ProgressWindow progress(&owner_);
    progress.show_database(L"ALPHA");
    QWidget* form = progress.form();
    const QRect usable_at(usable->mapToGlobal(QPoint(0, 0)), usable->size());
    EXPECT_FALSE(form->frameGeometry().intersects(usable_at));
    EXPECT_GT(form->y(), usable_at.bottom());
    EXPECT_TRUE(form->screen()->availableGeometry().contains(form->frameGeometry()));
}

// A run calls the view from its own thread: the calls reach the form on the window thread, in
// order, and the counts keep moving while the caller works.
TEST_F(ProgressWindowTest, CallsFromAnotherThreadReachTheFormInOrder) {
    ui::ProgressWindow progress(&owner_);
    progress.set_repaint_interval(0);
    std::atomic<bool> done = false;
    std::thread run([&] {
        progress.show_database(L"ALPHA");
        for (long i = 1; i <= 2000; ++i) progress.show_count(i, i / 2);
        progress.show_database(L"BETA");
        progress.show_count(7, 3);
        done = true;
    });
    QElapsedTimer clock;
    clock.start();
    while (!done && clock.elapsed() < 10000) QCoreApplication::processEvents();
    run.join();
    QCoreApplication::processEvents();
    QWidget* form = progress.form();
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->findChild<QLabel*>("lbldbname")->text(), "BETA");
    const QString count = form->findChild<QLabel*>("lblcount")->text();
    EXPECT_TRUE(count.isEmpty() || count == ui::count_text(7, 3)) << count.toStdString();
    std::thread([&] { progress.unload(); }).join();
    QCoreApplication::processEvents();
    EXPECT_EQ(progress.form(), nullptr);
}

TEST_F(ProgressWindowTest, CountsAreRepaintedNowAndThenOnly) {
    ui::ProgressWindow progress(&owner_);
    progress.show_database(L"ALPHA");
    ASSERT_TRUE(QTest::qWaitForWindowExposed(progress.form()));
    auto* count = progress.form()->findChild<QLabel*>("lblcount");
    ASSERT_NE(count, nullptr);
    EXPECT_TRUE(count->text().isEmpty());
    PaintCounter counter;
    count->installEventFilter(&counter);

    QElapsedTimer clock;
    clock.start();
    long examined = 0;
    while (clock.elapsed() < 700) {
        ++examined;
        progress.show_count(examined, examined / 2);
    }
    const qint64 elapsed = clock.elapsed();
    // At most one repaint per interval on the window thread, each one painted at once.
    EXPECT_GE(counter.paints, 1);
    EXPECT_LE(counter.paints, elapsed / ui::ProgressWindow::kRepaintIntervalMs + 1);
    EXPECT_TRUE(count->text().startsWith("Records examined: "));

    QTest::qWait(ui::ProgressWindow::kRepaintIntervalMs + 50);
    progress.show_count(12345, 678);
    EXPECT_EQ(count->text(), "Records examined: 12345, rewritten: 678");
}

// An owned tool window: window managers keep it above its owner, also when the owner is clicked.
TEST_F(ProgressWindowTest, TheFormStaysAboveItsOwner) {
    ui::ProgressWindow progress(&owner_);
    progress.show_database(L"ALPHA");
    QWidget* form = progress.form();
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->windowType(), Qt::Tool);
    ASSERT_NE(form->windowHandle(), nullptr);
    EXPECT_EQ(form->windowHandle()->transientParent(), owner_.windowHandle());

    QTest::mouseClick(&owner_, Qt::LeftButton, {}, QPoint(5, 5));
    progress.show_count(10, 2);
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(form->windowHandle()->transientParent(), owner_.windowHandle());
}

TEST_F(ProgressWindowTest, TheFormGoesWithItsOwner) {
    auto* owner = new QWidget;
    ui::ProgressWindow progress(owner);
    progress.show_database(L"ALPHA");
    delete owner;
    EXPECT_EQ(progress.form(), nullptr);
    progress.unload();  // nothing left to delete
}

}  // namespace
}  // namespace corvel
