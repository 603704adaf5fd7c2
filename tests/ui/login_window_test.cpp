// The login window on the offscreen platform, driven through its widgets by name, over the real
// engine and a database made by the engine's admin tool. Message boxes go to a recording user
// interface (scripted, never blocking). Paths that end the program run in death tests (a forked
// child): the child prints each box on standard error, and the parent reads the trace after it.
#include "ui/login_window.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/exit_status.h"
#include "app/main_sequence.h"
#include "app/secrets.h"
#include "app/state.h"
#include "codepage/cp1252.h"
#include "io/engine.h"
#include "io/file_table.h"
#include "tests/support/installation.h"
#include "tests/support/program_session.h"
#include "tests/support/recording_ui.h"
#include "tests/ui/qt_app.h"
#include "ui/twips.h"
#include "ui/windows_front_end.h"

namespace corvel::ui {
namespace {

using test::Installation;
using test::ProgramSession;
using test::RecordingUserInterface;

const std::wstring kInvalidUser = L"Invalid user id. Try again.";
const std::wstring kInvalidPassword = L"Invalid password. Try again.";
const char* const kLevelMessage = "You must have level 9 to run the Conversion utility";

template <typename T>
T* child(QWidget* window, const char* name) {
    T* found = window->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

long count(const std::vector<std::string>& lines, const std::string& line) {
    return std::count(lines.begin(), lines.end(), line);
}

class LoginWindowTest : public testing::Test {
  protected:
    void SetUp() override {
        test::qt_app();
        if (!session_.available()) GTEST_SKIP() << session_.why_not();
        installation_.add_user("ADMIN", "secret")
            .add_user("LOWER", "mixed pw")
            .add_user("NINE_BLANK", "pw", "9    ")
            .add_user("ZERO_NINE", "pw", "09")
            .add_user("BLANK_NINE", "pw", " 9")
            .add_user("NINETY_NINE", "pw", "99")
            .add_user("NO_LEVEL", "pw", std::nullopt)
            .build();
    }

    // The start-up up to the login, and the login window loaded and shown (not modal, so that
    // the test drives it).
    std::unique_ptr<LoginWindow> open_login() {
        if (ConnHandle == -1) session_.start();
        auto window = std::make_unique<LoginWindow>();
        window->load();
        window->show();
        window->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
        return window;
    }

    static void type(QWidget* window, const char* name, const QString& text) {
        auto* box = child<QLineEdit>(window, name);
        box->setFocus(Qt::OtherFocusReason);
        box->selectAll();
        QTest::keyClick(box, Qt::Key_Delete);
        QTest::keyClicks(box, text);
    }

    static void press_ok(QWidget* window, const QString& id, const QString& password) {
        type(window, "UID", id);
        type(window, "PWD", password);
        QTest::mouseClick(child<QPushButton>(window, "ok"), Qt::LeftButton);
    }

    // Queues an action for each of the next boxes that prints it on standard error, so that a
    // death test's parent sees what its child showed.
    static void echo_boxes(RecordingUserInterface& ui, int boxes) {
        for (int i = 0; i < boxes; ++i) {
            ui.on_next_box([](const test::RecordedBox& box) {
                const std::string line = "box: " + wide_to_utf8(box.prompt) + "\n";
                std::fputs(line.c_str(), stderr);
                std::fflush(stderr);
            });
        }
    }

    std::vector<std::string> program_lines() const { return installation_.trace_texts(8); }

    Installation installation_;
    ProgramSession session_{installation_};
    RecordingUserInterface ui_;
};

TEST_F(LoginWindowTest, ControlsCaptionsAndPlacesInTwips) {
    LoginWindow window;
    EXPECT_EQ(window.objectName(), QStringLiteral("login"));
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Corvel Mender"));
    EXPECT_EQ(window.size(), size_twips(6495, 1290, &window));
    EXPECT_EQ(window.minimumSize(), window.maximumSize());
    const Qt::WindowFlags flags = window.windowFlags();
    EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_EQ(window.palette().color(QPalette::Window), QColor(0xC0, 0xC0, 0xC0));
    EXPECT_TRUE(window.autoFillBackground());

    const struct {
        const char* name;
        int left, top, width, height;
        const char* caption;
    } controls[] = {
        {"Label1", 240, 240, 1095, 315, "User Id"},  {"UID", 1500, 180, 3315, 315, nullptr},
        {"Label2", 240, 780, 1095, 315, "Password"}, {"PWD", 1500, 720, 1512, 315, nullptr},
        {"ok", 5040, 180, 1155, 315, "&OK"},         {"cancel", 5040, 600, 1155, 315, "E&xit"},
    };
    for (const auto& c : controls) {
        QWidget* widget = child<QWidget>(&window, c.name);
        ASSERT_NE(widget, nullptr);
        const QRect expected(twips_to_pixels(c.left, widget), twips_to_pixels(c.top, widget),
                             twips_to_pixels(c.width, widget), twips_to_pixels(c.height, widget));
        EXPECT_EQ(widget->geometry(), expected) << c.name;
        EXPECT_TRUE(window.rect().contains(widget->geometry())) << c.name << " is clipped";
        if (auto* label = qobject_cast<QLabel*>(widget)) {
            EXPECT_EQ(label->text(), QString::fromLatin1(c.caption));
            EXPECT_TRUE(label->alignment() & Qt::AlignRight);
        }
        if (auto* button = qobject_cast<QPushButton*>(widget)) {
            EXPECT_EQ(button->text(), QString::fromLatin1(c.caption));
        }
    }
    auto* uid = child<QLineEdit>(&window, "UID");
    auto* pwd = child<QLineEdit>(&window, "PWD");
    EXPECT_EQ(uid->maxLength(), 30);
    EXPECT_EQ(uid->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(pwd->maxLength(), 10);
    EXPECT_EQ(pwd->echoMode(), QLineEdit::Password);
    EXPECT_EQ(pwd->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, pwd), '*');
    EXPECT_TRUE(child<QPushButton>(&window, "ok")->isDefault());
    EXPECT_FALSE(child<QPushButton>(&window, "cancel")->isDefault());

    // Longer input than the limits is cut.
    QTest::keyClicks(uid, QString(40, QLatin1Char('u')));
    QTest::keyClicks(pwd, QString(12, QLatin1Char('p')));
    EXPECT_EQ(uid->text().size(), 30);
    EXPECT_EQ(pwd->text().size(), 10);
}

TEST_F(LoginWindowTest, LoadCentresTheWindowAndResetsThePointer) {
    auto window = open_login();
    const QRect screen = window->screen()->geometry();
    EXPECT_EQ(window->x(), screen.x() + (screen.width() - window->width()) / 2);
    EXPECT_EQ(window->y(), screen.y() + (screen.height() - window->height()) / 2);
    ASSERT_FALSE(ui_.pointer_changes().empty());
    EXPECT_FALSE(ui_.pointer_changes().back());
    EXPECT_TRUE(UidFilesOpen);
    EXPECT_EQ(LoginOk, 0);
    EXPECT_EQ(program_lines().back(), "Before open UID");
}

TEST_F(LoginWindowTest, TheRightUserAndPasswordLogIn) {
    auto window = open_login();
    press_ok(window.get(), QStringLiteral("ADMIN"), QStringLiteral("secret"));
    EXPECT_TRUE(ui_.boxes().empty()) << wide_to_utf8(ui_.prompts().front());
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(window->result(), QDialog::Accepted);
    EXPECT_EQ(LoginOk, 1);
    EXPECT_EQ(LoginUserId, L"ADMIN");
    EXPECT_FALSE(UidFilesOpen);
    EXPECT_FALSE(Files1Open);
    EXPECT_EQ(engine_clock_depth(), 0);
    // Busy while the engine's clock ran, then the default pointer.
    const auto& pointer = ui_.pointer_changes();
    ASSERT_GE(pointer.size(), 2u);
    EXPECT_TRUE(pointer[pointer.size() - 2]);
    EXPECT_FALSE(pointer.back());
}

// While the window is open a core file or /proc/PID/mem could show what is typed; after the
// login nothing of the password is left to show.
TEST_F(LoginWindowTest, ThePasswordIsWipedAndTheProcessNotDumpableUntilThen) {
    auto window = open_login();
    EXPECT_FALSE(process_dumpable());
    auto* pwd = child<QLineEdit>(window.get(), "PWD");
    type(window.get(), "UID", QStringLiteral("ADMIN"));
    type(window.get(), "PWD", QStringLiteral("secret"));
    const QString held = pwd->text();  // shares the box's own characters
    QTest::mouseClick(child<QPushButton>(window.get(), "ok"), Qt::LeftButton);
    ASSERT_EQ(LoginOk, 1);
    EXPECT_TRUE(process_dumpable());
    EXPECT_TRUE(pwd->text().isEmpty());
    EXPECT_EQ(held, QString(6, QChar(0))) << "the box's characters were let go, not overwritten";
    EXPECT_EQ(file_block(kUidFile).record, std::wstring(kRecordLength, L' '));
}

TEST_F(LoginWindowTest, WrongTriesKeepTheWindowOpenAndPutTheFocusWhereTheFaultIs) {
    auto window = open_login();
    auto* uid = child<QLineEdit>(window.get(), "UID");
    auto* pwd = child<QLineEdit>(window.get(), "PWD");

    press_ok(window.get(), QStringLiteral("NOBODY"), QStringLiteral("secret"));
    EXPECT_EQ(ui_.prompts(), std::vector<std::wstring>{kInvalidUser});
    EXPECT_EQ(ui_.boxes().back().style, 0);
    EXPECT_EQ(ui_.boxes().back().title, L"Corvel Mender");
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(QApplication::focusWidget(), uid);
    EXPECT_EQ(pwd->text(), QStringLiteral("secret"));
    EXPECT_EQ(engine_clock_depth(), 0);
    EXPECT_FALSE(ui_.pointer_changes().back());

    press_ok(window.get(), QStringLiteral("ADMIN"), QStringLiteral("wrong"));
    EXPECT_EQ(ui_.prompts(), (std::vector<std::wstring>{kInvalidUser, kInvalidPassword}));
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(QApplication::focusWidget(), pwd);
    EXPECT_TRUE(pwd->text().isEmpty());
    EXPECT_EQ(window->session().attempts(), 2);
    EXPECT_EQ(LoginOk, 0);

    // The third try is right: logged in after two failures.
    QTest::keyClicks(pwd, QStringLiteral("secret"));
    QTest::keyClick(pwd, Qt::Key_Return);  // the default button
    EXPECT_EQ(ui_.prompts().size(), 2u);
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(LoginOk, 1);
}

TEST_F(LoginWindowTest, PasswordsCompareInUpperCaseWithoutSurroundingBlanks) {
    for (const char* typed : {"mixed pw", "MIXED PW", "  Mixed Pw  ", " mixed pw"}) {
        SCOPED_TRACE(typed);
        ui_.clear();
        auto window = open_login();
        press_ok(window.get(), QStringLiteral("LOWER"), QString::fromLatin1(typed));
        EXPECT_TRUE(ui_.boxes().empty());
        EXPECT_EQ(LoginOk, 1);
        EXPECT_EQ(LoginUserId, L"LOWER");
    }
    ui_.clear();
    auto window = open_login();
    press_ok(window.get(), QStringLiteral("LOWER"), QStringLiteral("mixedpw"));
    EXPECT_EQ(ui_.prompts(), std::vector<std::wstring>{kInvalidPassword});
}

TEST_F(LoginWindowTest, UserIdsAreLookedUpAsTypedButKeptInUpperCase) {
    auto window = open_login();
    // A user id in another letter case than the stored one is not found...
    press_ok(window.get(), QStringLiteral("admin"), QStringLiteral("secret"));
    EXPECT_EQ(ui_.prompts(), std::vector<std::wstring>{kInvalidUser});
    // ...but blanks after it are padding, and the logged-in id loses the ones before it too.
    press_ok(window.get(), QStringLiteral("NINE_BLANK  "), QStringLiteral("pw"));
    EXPECT_EQ(LoginOk, 1);
    EXPECT_EQ(LoginUserId, L"NINE_BLANK");
}

TEST_F(LoginWindowTest, LeavingTheUserIdLooksItUpOncePerChange) {
    auto window = open_login();
    auto* uid = child<QLineEdit>(window.get(), "UID");
    auto* pwd = child<QLineEdit>(window.get(), "PWD");
    const std::string line = "Error on U_FILE Erc= 23";

    type(window.get(), "UID", QStringLiteral("nobody"));
    QTest::keyClick(uid, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), pwd);
    EXPECT_EQ(count(program_lines(), line), 1);

    // Back and out again without a change, and OK with the same id: no second lookup.
    uid->setFocus(Qt::MouseFocusReason);
    QTest::keyClick(uid, Qt::Key_Tab);
    QTest::keyClicks(pwd, QStringLiteral("x"));
    QTest::mouseClick(child<QPushButton>(window.get(), "ok"), Qt::LeftButton);
    EXPECT_EQ(ui_.prompts(), std::vector<std::wstring>{kInvalidUser});
    EXPECT_EQ(count(program_lines(), line), 1);

    // Any change makes the next leave look up again, even when it is the same id.
    uid->setFocus(Qt::MouseFocusReason);
    QTest::keyClick(uid, Qt::Key_End);
    QTest::keyClicks(uid, QStringLiteral(" "));
    QTest::keyClick(uid, Qt::Key_Tab);
    EXPECT_EQ(count(program_lines(), line), 2);

    // A user that exists leaves no line.
    type(window.get(), "UID", QStringLiteral("ADMIN"));
    QTest::keyClick(uid, Qt::Key_Tab);
    EXPECT_EQ(count(program_lines(), line), 2);
}

TEST_F(LoginWindowTest, ControlRightClickShowsTheFormName) {
    auto window = open_login();
    const QPoint spot(5, 5);
    const struct {
        Qt::MouseButton button;
        Qt::KeyboardModifiers keys;
        bool shows;
    } cases[] = {
        {Qt::RightButton, Qt::ControlModifier, true},
        {Qt::RightButton, Qt::NoModifier, false},
        {Qt::RightButton, Qt::ControlModifier | Qt::ShiftModifier, false},
        {Qt::RightButton, Qt::ControlModifier | Qt::AltModifier, false},
        {Qt::LeftButton, Qt::ControlModifier, false},
    };
    for (const auto& c : cases) {
        ui_.clear();
        QTest::mouseClick(window.get(), c.button, c.keys, spot);
        if (c.shows) {
            ASSERT_EQ(ui_.boxes().size(), 1u);
            EXPECT_EQ(ui_.boxes()[0].prompt, L"Form name: LOGIN");
            EXPECT_EQ(ui_.boxes()[0].style, 0);
        } else {
            EXPECT_TRUE(ui_.boxes().empty()) << int(c.button) << " " << int(c.keys);
        }
    }
    EXPECT_TRUE(window->isVisible());
}

TEST_F(LoginWindowTest, EscExitEnterOnExitAndTheCloseBoxLeaveWithoutLogin) {
    const struct {
        const char* how;
        void (*leave)(LoginWindow&);
    } ways[] = {
        {"Esc", [](LoginWindow& w) { QTest::keyClick(&w, Qt::Key_Escape); }},
        {"Exit",
         [](LoginWindow& w) {
             QTest::mouseClick(w.findChild<QPushButton*>(QStringLiteral("cancel")), Qt::LeftButton);
         }},
        {"close box", [](LoginWindow& w) { w.close(); }},
        // Enter presses the button that has the focus, not the default OK.
        {"Enter on Exit",
         [](LoginWindow& w) {
             auto* exit = w.findChild<QPushButton*>(QStringLiteral("cancel"));
             exit->setFocus();
             QTest::keyClick(exit, Qt::Key_Return);
         }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.how);
        auto window = open_login();
        type(window.get(), "UID", QStringLiteral("ADMIN"));
        type(window.get(), "PWD", QStringLiteral("secret"));
        engine_start_clock();
        way.leave(*window);
        EXPECT_FALSE(window->isVisible());
        EXPECT_EQ(window->result(), QDialog::Rejected);
        EXPECT_EQ(LoginOk, 0);
        EXPECT_EQ(engine_clock_depth(), 0);
        EXPECT_TRUE(ui_.boxes().empty());
    }
}

// --- the paths that end the program ------------------------------------------------------------

TEST_F(LoginWindowTest, ThreeFailedTriesEndTheProgramWith3) {
    EXPECT_EXIT(
        {
            echo_boxes(ui_, 3);
            auto window = open_login();
            press_ok(window.get(), QStringLiteral("ADMIN"), QStringLiteral("wrong"));
            press_ok(window.get(), QStringLiteral("NOBODY"), QStringLiteral("secret"));
            press_ok(window.get(), QStringLiteral("ADMIN"), QStringLiteral(""));
        },
        testing::ExitedWithCode(kExitRefused),
        "box: Invalid password. Try again.\n"
        "box: Invalid user id. Try again.\n"
        "box: Maximum Number of Attempts Exceeded\n");
    const auto lines = program_lines();
    EXPECT_EQ(count(lines, "terminate Start"), 1) << installation_.trace();
    EXPECT_EQ(lines.back(), "Terminating DORKBTN module ---------------------");
}

TEST_F(LoginWindowTest, OnlyLevelNineInStandardMayGoOn) {
    const struct {
        const char* user;
        bool passes;
    } cases[] = {
        {"NINE_BLANK", true},   {"ZERO_NINE", false}, {"BLANK_NINE", false},
        {"NINETY_NINE", false}, {"NO_LEVEL", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.user);
        if (c.passes) {
            auto window = open_login();
            press_ok(window.get(), QString::fromLatin1(c.user), QStringLiteral("pw"));
            EXPECT_TRUE(ui_.boxes().empty());
            EXPECT_EQ(LoginOk, 1);
            continue;
        }
        std::filesystem::remove(installation_.trace_file());
        std::filesystem::remove_all(installation_.value_store_dir());
        EXPECT_EXIT(
            {
                echo_boxes(ui_, 1);
                auto window = open_login();
                press_ok(window.get(), QString::fromLatin1(c.user), QStringLiteral("pw"));
            },
            testing::ExitedWithCode(kExitRefused), std::string("box: ") + kLevelMessage + "\n");
        // abort_run: no shutdown lines.
        EXPECT_EQ(count(program_lines(), "terminate Start"), 0) << installation_.trace();
        EXPECT_FALSE(std::filesystem::exists(installation_.value_store_dir()));
    }
}

// The whole start-up with the windows: Main shows the login modally; how it is left decides.
class WindowsFrontEndTest : public LoginWindowTest {
  protected:
    // Runs `action` on the login window once Main has shown it modally.
    static void when_login_shows(std::function<void(LoginWindow&)> action) {
        QTimer::singleShot(0, [action] {
            auto* login = qobject_cast<LoginWindow*>(QApplication::activeModalWidget());
            if (login == nullptr) {
                when_login_shows(action);  // not up yet
                return;
            }
            action(*login);
        });
    }
};

TEST_F(WindowsFrontEndTest, ALoginOpensTheSelectionWindow) {
    set_command_line(L"/T");
    when_login_shows([](LoginWindow& login) {
        press_ok(&login, QStringLiteral("ADMIN"), QStringLiteral("secret"));
    });
    WindowsFrontEnd front_end;
    Main(front_end);
    EXPECT_EQ(LoginOk, 1);
    QWidget* selection = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->objectName() == QStringLiteral("DBSelect") && top->isVisible()) selection = top;
    ASSERT_NE(selection, nullptr);
    selection->deleteLater();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const auto lines = program_lines();
    EXPECT_EQ(count(lines, "Close_Files1 end"), 1) << installation_.trace();
    EXPECT_EQ(count(lines, "terminate Start"), 0);
}

TEST_F(WindowsFrontEndTest, LeavingTheLoginShutsDownInOrderWith0) {
    const struct {
        const char* how;
        void (*leave)(LoginWindow&);
    } ways[] = {
        {"Esc", [](LoginWindow& w) { QTest::keyClick(&w, Qt::Key_Escape); }},
        {"close box", [](LoginWindow& w) { w.close(); }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.how);
        std::filesystem::remove(installation_.trace_file());
        EXPECT_EXIT(
            {
                set_command_line(L"/T");
                when_login_shows(way.leave);
                WindowsFrontEnd front_end;
                Main(front_end);
            },
            testing::ExitedWithCode(kExitOk), "");
        const auto lines = program_lines();
        EXPECT_EQ(count(lines, "terminate Start"), 1) << installation_.trace();
        EXPECT_EQ(count(lines, "close_uid Start"), 1);
        EXPECT_EQ(lines.back(), "Terminating DORKBTN module ---------------------");
    }
}

// What a screen reader reads of the login: the fields and buttons named and described through
// Qt's accessibility interface, each label tied to its field.
TEST(LoginWindowAccessibility, FieldsAndButtonsAreNamedAndLabelled) {
    test::qt_app();
    LoginWindow login;
    const struct {
        const char* object;
        const char* name;
        const char* label;
    } controls[] = {{"UID", "User Id", "Label1"},
                    {"PWD", "Password", "Label2"},
                    {"ok", "OK", nullptr},
                    {"cancel", "Exit", nullptr}};
    for (const auto& c : controls) {
        SCOPED_TRACE(c.object);
        QWidget* widget = login.findChild<QWidget*>(c.object);
        ASSERT_NE(widget, nullptr);
        QAccessibleInterface* read = QAccessible::queryAccessibleInterface(widget);
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(read->text(QAccessible::Name), c.name);
        EXPECT_FALSE(read->text(QAccessible::Description).isEmpty());
        if (c.label != nullptr) {
            EXPECT_EQ(login.findChild<QLabel*>(c.label)->buddy(), widget);
            const auto labelled = read->relations(QAccessible::Label);
            ASSERT_EQ(labelled.size(), 1);
            EXPECT_EQ(labelled[0].first->object(), login.findChild<QLabel*>(c.label));
        }
    }
    // The form fixes its grey, and the dark text of its labels with it.
    EXPECT_EQ(login.findChild<QLabel*>("Label1")->palette().color(QPalette::WindowText),
              QColor(Qt::black));
}

}  // namespace
}  // namespace corvel::ui
