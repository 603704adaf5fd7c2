// The database selection window on the offscreen platform, against the real engine.
#include "ui/dbselect_window.h"

#include <QAccessible>
#include <QApplication>
#include <QElapsedTimer>
#include <QFontMetricsF>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>

#include "app/exit_status.h"
#include "app/startup.h"
#include "app/state.h"
#include "fix/fix_log.h"
#include "io/file_table.h"
#include "io/record_ops.h"
#include "tests/fix/fix_fixture.h"
#include "tests/ui/qt_app.h"
#include "ui/progress_window.h"
#include "ui/qt_user_interface.h"
#include "ui/twips.h"

namespace corvel {
namespace {

using test::code_record;
using test::CodeFields;
using test::DatabaseSpec;

std::string qualifying(const std::string& code) {
    CodeFields f;
    f.code = code;
    f.extra = {{337, "0007"}};
    return code_record(f);
}

std::string fixed_form(const std::string& code) {
    CodeFields f;
    f.code = code;
    f.security = "000000";
    return code_record(f);
}

const DatabaseSpec kStandard{"STANDARD", "data", "std", "500A", {}, true};
const DatabaseSpec kAlpha{"ALPHA", "alpha", "alp", "500A", {qualifying("A1")}, true};
const DatabaseSpec kBeta{"BETA", "beta", "bet", "500A", {qualifying("B1")}, true};
const DatabaseSpec kGamma{"GAMMA", "gamma", "gam", "500A", {qualifying("G1")}, true};

// A progress view that the run calls on its own thread after the window's: it holds the run at
// the first record of a database named by hold_in (or as that database is shown, before its
// walk) until the test releases it, so that the test acts while that database is in hand.
class HoldingTap final : public ProgressView {
  public:
    void hold_in(const std::wstring& name, bool at_first_record = true) {
        std::lock_guard lock(mutex_);
        hold_name_ = name;
        at_first_record_ = at_first_record;
    }
    bool holding() {
        std::lock_guard lock(mutex_);
        return holding_;
    }
    void release() {
        std::lock_guard lock(mutex_);
        hold_name_.clear();
        holding_ = false;
        released_.notify_all();
    }

    void show_database(const std::wstring& name) override {
        {
            std::lock_guard lock(mutex_);
            current_ = name;
        }
        maybe_hold(false);
    }
    void show_count(long, long) override { maybe_hold(true); }
    void unload() override {}

  private:
    void maybe_hold(bool at_record) {
        std::unique_lock lock(mutex_);
        if (hold_name_.empty() || current_ != hold_name_ || at_record != at_first_record_) return;
        holding_ = true;
        released_.wait(lock, [this] { return !holding_; });
    }

    std::mutex mutex_;
    std::condition_variable released_;
    std::wstring current_, hold_name_;
    bool at_first_record_ = true;
    bool holding_ = false;
};

class DBSelectTest : public testing::Test {
  protected:
    static void SetUpTestSuite() { test::qt_app(); }

    void SetUp() override {
        if (!real_.available()) GTEST_SKIP() << real_.why_not();
    }

    void TearDown() override {
        delete window_.data();
        QApplication::processEvents();
    }

    // The window as Main makes it: file 26 of the standard database open during the load step.
    ui::DBSelect* open_window(const std::vector<DatabaseSpec>& databases) {
        installation_ = std::make_unique<test::RawInstallation>(databases);
        connection_ = std::make_unique<test::ProgramConnection>();
        EXPECT_TRUE(connection_->connected());
        vb_io_setDirectory(ConnHandle, L"data", L"std");
        vb_io_open(kDbFile);
        EXPECT_EQ(vb_io_erc, 0);
        window_ = new ui::DBSelect([this] { ++terminations_; });
        vb_io_close(kDbFile);
        return window_;
    }

    // Shows the window and waits for its first activation.
    void show() {
        window_->show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window_));
    }

    template <typename T>
    T* child(const char* name) {
        T* widget = window_->findChild<T*>(name);
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }

    QListWidget* list() { return child<QListWidget>("DBList"); }

    std::vector<std::wstring> lines() {
        std::vector<std::wstring> names;
        for (int i = 0; i < list()->count(); ++i)
            names.push_back(list()->item(i)->text().toStdWString());
        return names;
    }

    std::vector<bool> ticks() {
        std::vector<bool> result;
        for (int i = 0; i < list()->count(); ++i)
            result.push_back(list()->item(i)->checkState() == Qt::Checked);
        return result;
    }

    // Ticks a line as the user does: select it, press the space bar.
    void tick(int row) {
        list()->setCurrentRow(row);
        QTest::keyClick(list(), Qt::Key_Space);
    }

    std::filesystem::path use_log() {
        const auto path = installation_->root() / "run.log";
        auto* text = child<QLineEdit>("txtLogFile");
        text->clear();
        QTest::keyClicks(text, QString::fromStdString(path.string()));
        return path;
    }

    void press(const char* button) {
        QTest::mouseClick(child<QPushButton>(button), Qt::LeftButton);
    }

    // The run works on a thread of its own; the window thread goes on handling events meanwhile.
    static bool wait_until(const std::function<bool()>& done, int ms = 30000) {
        QElapsedTimer clock;
        clock.start();
        while (!done()) {
            if (clock.elapsed() > ms) return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            QThread::msleep(1);
        }
        return true;
    }

    void wait_for_run_end() {
        ASSERT_TRUE(wait_until([this] { return !window_->run_in_progress(); }))
            << "the run did not end";
        QApplication::processEvents();
    }

    void start_and_wait() {
        press("cmdStart");
        wait_for_run_end();
    }

    test::RealEngine real_;
    test::RecordingUserInterface ui_;
    std::unique_ptr<test::RawInstallation> installation_;
    std::unique_ptr<test::ProgramConnection> connection_;
    QPointer<ui::DBSelect> window_;
    int terminations_ = 0;
};

TEST_F(DBSelectTest, TheFormAsDrawn) {
    open_window({kStandard, kAlpha});
    EXPECT_EQ(window_->objectName(), "DBSelect");
    EXPECT_EQ(window_->windowTitle(), "Corvel Mender");
    // As drawn, but where this machine's font needs more room for the first caption, the label
    // is that much wider and the buttons and the window's right edge move along.
    const QString caption = "Select the Dorvask 5.0 databases that you want to fix.";
    const int dx = std::max(
        0, static_cast<int>(std::ceil(QFontMetricsF(window_->font()).horizontalAdvance(caption))) -
               ui::twips_to_pixels(4215, window_));
    EXPECT_EQ(window_->size(), ui::size_twips(6075, 4365, window_) + QSize(dx, 0));
    EXPECT_EQ(window_->minimumSize(), window_->maximumSize());
    const Qt::WindowFlags flags = window_->windowFlags();
    EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);

    const auto px = [this](int twips) { return ui::twips_to_pixels(twips, window_); };
    const struct {
        const char* name;
        const char* caption;
        int left, top, width, height;
        int grows, moves;  // by dx
    } controls[] = {
        {"Label1", "Select the Dorvask 5.0 databases that you want to fix.", 120, 120, 4215, 255, 1,
         0},
        {"DBList", nullptr, 120, 480, 4335, 3210, 0, 0},
        {"cmdStart", "&Start Fix", 4560, 120, 1335, 375, 0, 1},
        {"cmdExit", "E&xit", 4560, 600, 1335, 375, 0, 1},
        {"Label3", "&Log File", 120, 3960, 855, 255, 0, 0},
        {"txtLogFile", nullptr, 960, 3960, 3495, 285, 0, 0},
    };
    for (const auto& c : controls) {
        SCOPED_TRACE(c.name);
        QWidget* widget = child<QWidget>(c.name);
        ASSERT_NE(widget, nullptr);
        EXPECT_EQ(widget->geometry(), QRect(px(c.left) + c.moves * dx, px(c.top),
                                            px(c.width) + c.grows * dx, px(c.height)));
        if (auto* label = qobject_cast<QLabel*>(widget)) {
            EXPECT_EQ(label->text(), c.caption);
        }
        if (auto* button = qobject_cast<QPushButton*>(widget)) {
            EXPECT_EQ(button->text(), c.caption);
        }
    }
    EXPECT_EQ(child<QLabel>("Label1")->palette().color(QPalette::WindowText), QColor(0, 0, 255));
    EXPECT_TRUE(list()->font().bold());
    EXPECT_DOUBLE_EQ(list()->font().pointSizeF(), 8.25);
    EXPECT_TRUE(child<QPushButton>("cmdStart")->isDefault());
    EXPECT_FALSE(child<QPushButton>("cmdExit")->isDefault());

    // Centred on the screen.
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_LE(std::abs(window_->geometry().center().x() - screen.center().x()), 1);
    EXPECT_LE(std::abs(window_->geometry().center().y() - screen.center().y()), 1);
}

TEST_F(DBSelectTest, TheListHoldsTheDatabasesAt500AWithStandardFirst) {
    open_window({
        {"ALPHA", "alpha", "alp", "500A", {}, true},
        {"BETA", "beta", "bet", "400A", {}, true},
        {"DELTA", "delta", "del", std::nullopt, {}, true},
        {"GAMMA", "gamma", "gam", "500a", {}, true},
        {"GHOST", "ghost", "gho", "500A", {}, false},
        kStandard,
        {"ZULU", "zulu", "zul", "500A", {}, true},
    });
    EXPECT_EQ(lines(), (std::vector<std::wstring>{L"STANDARD", L"ALPHA", L"GAMMA", L"ZULU"}));
    for (int i = 0; i < list()->count(); ++i) {
        EXPECT_TRUE(list()->item(i)->flags() & Qt::ItemIsUserCheckable);
        EXPECT_EQ(list()->item(i)->checkState(), Qt::Unchecked);
    }
}

TEST_F(DBSelectTest, ActivationPutsTheDefaultLogPath) {
    open_window({kStandard, kAlpha});
    show();
    EXPECT_EQ(child<QLineEdit>("txtLogFile")->text().toStdWString(),
              default_log_path(program_directory()));
    EXPECT_TRUE(child<QPushButton>("cmdStart")->isEnabled());
    EXPECT_TRUE(ui_.boxes().empty());
}

TEST_F(DBSelectTest, AnEmptyListShowsItsMessageOncePerActivation) {
    DatabaseSpec standard = kStandard;
    standard.version = "400A";
    open_window({standard});
    show();
    ASSERT_EQ(ui_.boxes().size(), 1u);
    EXPECT_EQ(ui_.boxes()[0].prompt,
              L"All Dorvask 4.0 Databases have been converted to Dorvask 5.0");
    EXPECT_EQ(ui_.boxes()[0].style, kMsgExclamation);
    EXPECT_EQ(ui_.boxes()[0].title, kApplicationTitle);
    EXPECT_FALSE(child<QPushButton>("cmdStart")->isEnabled());
    // Exit, the only button left, has the focus: Enter presses it.
    EXPECT_EQ(window_->focusWidget(), child<QPushButton>("cmdExit"));

    // A modal box of the window's own comes and goes: focus returns, no new activation.
    {
        QMessageBox box(QMessageBox::Warning, "Corvel Mender", "a box", QMessageBox::Ok, window_);
        box.setModal(true);
        box.show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&box));
    }
    window_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_));
    QApplication::processEvents();
    EXPECT_EQ(ui_.boxes().size(), 1u);

    // Coming back from another window of the program is an activation.
    QWidget other;
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    window_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_));
    EXPECT_EQ(ui_.boxes().size(), 2u);

    // Exit with an empty list ends the program.
    press("cmdExit");
    EXPECT_EQ(terminations_, 1);
}

TEST_F(DBSelectTest, OnlyTickedDatabasesAreFixedAndUnticked) {
    open_window({kStandard, kAlpha, kBeta, kGamma});
    show();
    ASSERT_EQ(lines(), (std::vector<std::wstring>{L"STANDARD", L"ALPHA", L"BETA", L"GAMMA"}));
    tick(2);
    ASSERT_EQ(ticks(), (std::vector<bool>{false, false, true, false}));
    const auto log = use_log();
    const auto alpha_before = installation_->codes_of(kAlpha);
    const std::time_t from = std::time(nullptr);

    start_and_wait();

    EXPECT_EQ(ticks(), (std::vector<bool>{false, false, false, false}));
    EXPECT_EQ(installation_->codes_of(kBeta)[0], fixed_form("B1"));
    EXPECT_EQ(installation_->codes_of(kAlpha), alpha_before);
    EXPECT_TRUE(test::matches_with_times(
        test::file_bytes(log),
        test::log_header() + "\tFixing BETA Database\r\n\t\tFixing B1 retention code\r\n"
                             "\tFix of BETA completed at {T}\r\n\r\n",
        test::log_times(from, std::time(nullptr))))
        << test::file_bytes(log);
    ASSERT_EQ(ui_.boxes().size(), 1u);
    EXPECT_EQ(ui_.boxes()[0].prompt, L"Retention fix of Databases has completed ");
    EXPECT_EQ(ui_.boxes()[0].title, L"Corvel Mender ");
    EXPECT_EQ(ui_.boxes()[0].style, 0);
    EXPECT_EQ(ui_.pointer_changes(), (std::vector<bool>{true, false}));
    EXPECT_TRUE(child<QPushButton>("cmdStart")->isEnabled());
    EXPECT_EQ(window_->findChild<QWidget*>("frmProgress"), nullptr);
    EXPECT_EQ(terminations_, 0);
    EXPECT_EQ(exit_status(), kExitOk);
}

TEST_F(DBSelectTest, ExitDuringARunStopsItBeforeTheNextDatabase) {
    open_window({kStandard, kAlpha, kBeta, kGamma});
    show();
    tick(1);
    tick(2);
    tick(3);
    use_log();
    const auto beta_before = installation_->codes_of(kBeta);
    HoldingTap tap;
    tap.hold_in(L"ALPHA");
    window_->set_progress_tap(&tap);

    press("cmdStart");
    // ALPHA in hand: the window answers at once, while the run's thread is in ALPHA's walk.
    ASSERT_TRUE(wait_until([&] { return tap.holding(); }));
    auto* exit = child<QPushButton>("cmdExit");
    EXPECT_FALSE(child<QPushButton>("cmdStart")->isEnabled());
    EXPECT_FALSE(list()->isEnabled());
    EXPECT_FALSE(child<QLineEdit>("txtLogFile")->isEnabled());
    EXPECT_TRUE(exit->isEnabled());
    ASSERT_TRUE(wait_until([&] {
        const QWidget* form = window_->findChild<QWidget*>("frmProgress");
        return form != nullptr && form->isVisible();
    }));
    auto* form = window_->findChild<QWidget*>("frmProgress");
    EXPECT_EQ(form->findChild<QLabel*>("lbldbname")->text(), "ALPHA");
    // The progress window hides no control the user can still use.
    EXPECT_FALSE(
        form->frameGeometry().intersects(QRect(exit->mapToGlobal(QPoint(0, 0)), exit->size())));
    press("cmdExit");
    EXPECT_EQ(exit->text(), ui::DBSelect::kStoppingCaption);
    EXPECT_FALSE(exit->isEnabled());
    // A second press (or Esc) changes nothing.
    QTest::keyClick(window_, Qt::Key_Escape);
    EXPECT_EQ(terminations_, 0);
    // The press shows until the end message is answered.
    QString exit_caption_at_the_end;
    ui_.on_next_box([&](const test::RecordedBox&) { exit_caption_at_the_end = exit->text(); });
    tap.release();
    wait_for_run_end();

    EXPECT_EQ(terminations_, 0);
    EXPECT_EQ(exit_caption_at_the_end, ui::DBSelect::kStoppingCaption);
    EXPECT_EQ(exit->text(), "E&xit");
    EXPECT_TRUE(exit->isEnabled());
    EXPECT_EQ(exit_status(), kExitNotAllFixed);
    EXPECT_EQ(ticks(), (std::vector<bool>{false, false, true, true}));
    EXPECT_EQ(installation_->codes_of(kAlpha)[0], fixed_form("A1"));
    EXPECT_EQ(installation_->codes_of(kBeta), beta_before);
    ASSERT_EQ(ui_.boxes().size(), 1u);
    EXPECT_EQ(ui_.boxes()[0].prompt,
              L"The retention fix process has been canceled\n\n"
              L"These databases were not fixed: BETA, GAMMA");
    EXPECT_EQ(ui_.boxes()[0].style, kMsgExclamation);
    EXPECT_EQ(ui_.boxes()[0].title, L"Corvel Mender ");
    EXPECT_TRUE(child<QPushButton>("cmdStart")->isEnabled());
    EXPECT_EQ(window_->findChild<QWidget*>("frmProgress"), nullptr);

    // A second Exit ends the program.
    press("cmdExit");
    EXPECT_EQ(terminations_, 1);
}

TEST_F(DBSelectTest, TheCloseBoxActsAsExit) {
    open_window({kStandard, kAlpha, kBeta});
    show();
    tick(1);
    tick(2);
    use_log();
    HoldingTap tap;
    tap.hold_in(L"ALPHA", /*at_first_record=*/false);
    window_->set_progress_tap(&tap);

    press("cmdStart");
    ASSERT_TRUE(wait_until([&] { return tap.holding(); }));
    EXPECT_FALSE(window_->close());
    EXPECT_EQ(child<QPushButton>("cmdExit")->text(), ui::DBSelect::kStoppingCaption);
    tap.release();
    wait_for_run_end();
    EXPECT_TRUE(window_->isVisible());
    EXPECT_EQ(terminations_, 0);
    EXPECT_EQ(ticks(), (std::vector<bool>{false, false, true}));
    EXPECT_EQ(ui_.prompts(),
              std::vector<std::wstring>{L"The retention fix process has been canceled\n\n"
                                        L"This database was not fixed: BETA"});

    // Outside a run it is Exit: the orderly shutdown.
    window_->close();
    EXPECT_EQ(terminations_, 1);
}

TEST_F(DBSelectTest, EscIsExitAndEnterIsStartFix) {
    open_window({kStandard});
    show();
    use_log();
    QTest::keyClick(list(), Qt::Key_Return);
    wait_for_run_end();
    EXPECT_EQ(ui_.prompts(),
              std::vector<std::wstring>{L"Retention fix of Database has completed "});
    QTest::keyClick(list(), Qt::Key_Escape);
    EXPECT_EQ(terminations_, 1);
}

TEST_F(DBSelectTest, ALogThatCannotBeOpenedStopsTheRunAndStartFixIsEnabledAgain) {
    open_window({kStandard, kAlpha});
    show();
    tick(1);
    auto* text = child<QLineEdit>("txtLogFile");
    text->setText(QString::fromStdString((installation_->root() / "no" / "run.log").string()));
    const auto before = installation_->codes_of(kAlpha);
    start_and_wait();
    EXPECT_EQ(ui_.prompts(), std::vector<std::wstring>{
                                 L"Unable to open log file: Error No such file or directory"});
    EXPECT_EQ(installation_->codes_of(kAlpha), before);
    EXPECT_EQ(ticks(), (std::vector<bool>{false, true}));
    EXPECT_TRUE(child<QPushButton>("cmdStart")->isEnabled());
}

TEST_F(DBSelectTest, ADatabaseThatWasNotFixedStaysTickedAndIsNamed) {
    open_window({kStandard, kAlpha, kBeta});
    show();
    tick(1);
    tick(2);
    use_log();
    test::OtherUser other;
    ASSERT_EQ(other.select(installation_->directory_of(kAlpha).string(), "alp"), 0);
    ASSERT_EQ(other.open("CODE"), 0);
    ASSERT_EQ(other.lock_record("SA1"), 0);

    start_and_wait();
    EXPECT_EQ(ticks(), (std::vector<bool>{false, true, false}));
    EXPECT_EQ(ui_.prompts(),
              std::vector<std::wstring>{L"Retention fix of Databases has completed \n\n"
                                        L"This database was not fixed: ALPHA"});
    EXPECT_EQ(ui_.boxes()[0].style, kMsgExclamation);
    EXPECT_EQ(exit_status(), kExitNotAllFixed);
}

TEST_F(DBSelectTest, EnterPressesTheButtonThatHasTheFocus) {
    open_window({kStandard, kAlpha});
    show();
    tick(1);
    use_log();
    const auto before = installation_->codes_of(kAlpha);
    auto* start = child<QPushButton>("cmdStart");
    auto* exit = child<QPushButton>("cmdExit");

    // The focus on Start Fix: a run, after which the focus is on Start Fix again although the
    // run disabled it.
    start->setFocus();
    QTest::keyClick(start, Qt::Key_Return);
    wait_for_run_end();
    ASSERT_EQ(ui_.prompts(),
              std::vector<std::wstring>{L"Retention fix of Databases has completed "});
    EXPECT_EQ(installation_->codes_of(kAlpha)[0], fixed_form("A1"));
    EXPECT_EQ(window_->focusWidget(), start);

    // The focus on Exit: Enter is Exit, Start Fix stays unpressed.
    tick(1);
    ui_.clear();
    const auto fixed_once = installation_->codes_of(kAlpha);
    exit->setFocus();
    QTest::keyClick(exit, Qt::Key_Return);
    EXPECT_EQ(terminations_, 1);
    EXPECT_TRUE(ui_.boxes().empty());
    EXPECT_EQ(ticks(), (std::vector<bool>{false, true}));
    EXPECT_EQ(installation_->codes_of(kAlpha), fixed_once);
    EXPECT_NE(before, fixed_once);
}

TEST_F(DBSelectTest, DuringARunOnlyExitIsEnabledAndTicksClearAsEachDatabaseEnds) {
    open_window({kStandard, kAlpha, kBeta, kGamma});
    show();
    tick(1);
    tick(3);
    use_log();
    HoldingTap tap;
    window_->set_progress_tap(&tap);
    struct Seen {
        bool list_enabled, start_enabled, log_enabled, exit_enabled;
        std::vector<bool> ticks;
    };
    std::vector<Seen> seen;
    const auto look = [&] {
        seen.push_back({list()->isEnabled(), child<QPushButton>("cmdStart")->isEnabled(),
                        child<QLineEdit>("txtLogFile")->isEnabled(),
                        child<QPushButton>("cmdExit")->isEnabled(), ticks()});
    };
    tap.hold_in(L"ALPHA", false);
    press("cmdStart");
    ASSERT_TRUE(wait_until([&] { return tap.holding(); }));
    look();
    tap.release();
    tap.hold_in(L"GAMMA", false);
    ASSERT_TRUE(wait_until([&] { return tap.holding(); }));
    // ALPHA's untick reaches the list before GAMMA is in hand.
    ASSERT_TRUE(wait_until([&] { return !ticks()[1]; }, 2000));
    look();
    tap.release();
    wait_for_run_end();

    ASSERT_EQ(seen.size(), 2u);
    for (const Seen& s : seen) {
        EXPECT_FALSE(s.list_enabled);
        EXPECT_FALSE(s.start_enabled);
        EXPECT_FALSE(s.log_enabled);
        EXPECT_TRUE(s.exit_enabled);
    }
    EXPECT_EQ(seen[0].ticks, (std::vector<bool>{false, true, false, true}));
    EXPECT_EQ(seen[1].ticks, (std::vector<bool>{false, false, false, true}));
    EXPECT_TRUE(list()->isEnabled());
    EXPECT_TRUE(child<QPushButton>("cmdStart")->isEnabled());
    EXPECT_TRUE(child<QLineEdit>("txtLogFile")->isEnabled());
    EXPECT_EQ(ticks(), (std::vector<bool>{false, false, false, false}));
}

// Exit pressed while the last ticked database is in hand: it is fixed to its end, and the run
// ends as a cancelled one, so the press is not lost; a second Exit ends the program.
TEST_F(DBSelectTest, ExitDuringTheLastDatabaseFixesItAndSaysCanceled) {
    open_window({kStandard, kAlpha, kBeta});
    show();
    tick(1);
    tick(2);
    use_log();
    HoldingTap tap;
    tap.hold_in(L"BETA");
    window_->set_progress_tap(&tap);
    press("cmdStart");
    ASSERT_TRUE(wait_until([&] { return tap.holding(); }));
    press("cmdExit");
    tap.release();
    wait_for_run_end();
    EXPECT_EQ(installation_->codes_of(kBeta)[0], fixed_form("B1"));
    EXPECT_EQ(ticks(), (std::vector<bool>{false, false, false}));
    EXPECT_EQ(ui_.prompts(),
              std::vector<std::wstring>{L"The retention fix process has been canceled"});
    EXPECT_EQ(exit_status(), kExitOk);
    EXPECT_EQ(window_->focusWidget(), child<QPushButton>("cmdStart"));
    EXPECT_EQ(terminations_, 0);
    press("cmdExit");
    EXPECT_EQ(terminations_, 1);
}

// A click on a name ticks it as the box does; Ctrl+A and the context menu tick or untick all.
TEST_F(DBSelectTest, ManyLinesAreTickedWithOneClickEachOrAllAtOnce) {
    open_window({kStandard, kAlpha, kBeta, kGamma});
    show();
    QListWidget* db_list = list();
    const auto click_name = [&](int row) {
        const QRect line = db_list->visualItemRect(db_list->item(row));
        QTest::mouseClick(db_list->viewport(), Qt::LeftButton, {},
                          QPoint(line.right() - 4, line.center().y()));
    };
    click_name(1);
    click_name(3);
    EXPECT_EQ(ticks(), (std::vector<bool>{false, true, false, true}));
    click_name(3);
    EXPECT_EQ(ticks(), (std::vector<bool>{false, true, false, false}));

    db_list->setFocus();
    QTest::keyClick(db_list, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(ticks(), (std::vector<bool>{true, true, true, true}));
    QTest::keyClick(db_list, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(ticks(), (std::vector<bool>{false, false, false, false}));

    // The context menu offers both.
    const QList<QAction*> actions = db_list->actions();
    ASSERT_EQ(actions.size(), 2);
    EXPECT_EQ(db_list->contextMenuPolicy(), Qt::ActionsContextMenu);
    actions[0]->trigger();
    EXPECT_EQ(ticks(), (std::vector<bool>{true, true, true, true}));
    actions[1]->trigger();
    EXPECT_EQ(ticks(), (std::vector<bool>{false, false, false, false}));

    // Rows leave room between their tick boxes.
    const QRect first = db_list->visualItemRect(db_list->item(0));
    const int box = db_list->style()->pixelMetric(QStyle::PM_IndicatorHeight, nullptr, db_list);
    EXPECT_GE(first.height(), std::max(box, db_list->fontMetrics().height()) + 4);
}

// What a screen reader reads: every field, list and button named and described, labels tied to
// their fields, mnemonics on the buttons and the log field.
TEST_F(DBSelectTest, EveryControlHasAnAccessibleNameAndDescription) {
    open_window({kStandard, kAlpha});
    show();
    const struct {
        const char* name;
        const char* accessible;
    } controls[] = {{"DBList", "Databases"},
                    {"cmdStart", "Start Fix"},
                    {"cmdExit", "Exit"},
                    {"txtLogFile", "Log File"}};
    for (const auto& c : controls) {
        SCOPED_TRACE(c.name);
        QAccessibleInterface* read = QAccessible::queryAccessibleInterface(child<QWidget>(c.name));
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(read->text(QAccessible::Name), c.accessible);
        EXPECT_FALSE(read->text(QAccessible::Description).isEmpty());
    }
    EXPECT_EQ(child<QLabel>("Label3")->buddy(), child<QLineEdit>("txtLogFile"));
    EXPECT_EQ(child<QLabel>("Label1")->buddy(), list());
    // The label reads as the field's label.
    QAccessibleInterface* log_field =
        QAccessible::queryAccessibleInterface(child<QLineEdit>("txtLogFile"));
    const auto labelled = log_field->relations(QAccessible::Label);
    ASSERT_EQ(labelled.size(), 1);
    EXPECT_EQ(labelled[0].first->object(), child<QLabel>("Label3"));

    // Alt+L goes to the log field, Alt+X is Exit.
    list()->setFocus();
    QTest::keyClick(window_, Qt::Key_L, Qt::AltModifier);
    EXPECT_EQ(window_->focusWidget(), child<QLineEdit>("txtLogFile"));
    QTest::keyClick(window_, Qt::Key_X, Qt::AltModifier);
    // A mnemonic presses its button visibly: the click follows a moment later.
    EXPECT_TRUE(wait_until([this] { return terminations_ == 1; }, 2000));
}

}  // namespace
}  // namespace corvel
