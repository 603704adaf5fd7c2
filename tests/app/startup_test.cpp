// The engine connection and the system files: init0, CheckUser, the user files, the level check,
// the availability test and the two shutdowns. The real engine on SQLite where it can show the
// case; a scripted engine for the answers the real one never gives (a refused connection, a
// failed setup, an open that succeeds while a later lift fails). The paths that end the process
// run in death tests (a forked child); the child prints what it saw on standard error.
#include "app/startup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/exit_status.h"
#include "app/state.h"
#include "codepage/cp1252.h"
#include "io/dictionary/dictionary.h"
#include "io/file_table.h"
#include "io/record_ops.h"
#include "tests/support/engines.h"
#include "tests/support/installation.h"
#include "tests/support/program_session.h"
#include "tests/support/recording_ui.h"
#include "tests/support/temp_dir.h"

namespace corvel {
namespace {

using test::FakeEngine;
using test::Installation;
using test::ProgramSession;
using test::RecordingUserInterface;

std::string join(const std::vector<std::string>& items, const char* separator = ",") {
    std::string text;
    for (const std::string& item : items) text += (text.empty() ? "" : separator) + item;
    return text;
}

// The file code in a recorded block, without its padding.
std::string block_code(const FakeCall& call) {
    std::string code(reinterpret_cast<const char*>(call.block) + ZELIO_OFF_FILE_CODE,
                     ZELIO_FILE_CODE_SIZE);
    return code.substr(0, code.find_last_not_of(' ') + 1);
}

// "io_open:MATR" for block calls, the bare entry otherwise.
std::vector<std::string> described_calls(const FakeEngine& fake) {
    std::vector<std::string> out;
    for (const FakeCall& call : fake.calls()) {
        std::string text = call.entry;
        if (call.has_block) text += ":" + block_code(call);
        if (text == "io_suppress" || text == "TRACE_Enable")
            text += ":" + std::to_string(call.args[0]) + "/" + std::to_string(call.args[1]);
        out.push_back(text);
    }
    return out;
}

void print_to_stderr(const std::string& text) {
    std::fputs((text + "\n").c_str(), stderr);
    std::fflush(stderr);
}

// --- system_path ---------------------------------------------------------------------------

TEST(SystemPathTest, EndsInExactlyOneSeparator) {
    const struct {
        std::wstring directory;
        std::wstring path;
    } cases[] = {
        {L"/opt/dorvask/", L"/opt/dorvask/"},   {L"/opt/dorvask", L"/opt/dorvask/"},
        {L"/opt/dorvask   ", L"/opt/dorvask/"}, {L"/", L"/"},
        {L"/opt/my dir /", L"/opt/my dir /"},
    };
    for (const auto& c : cases) EXPECT_EQ(system_path_from(c.directory), c.path) << c.directory;
    EXPECT_TRUE(program_directory().ends_with(L"/"));
    EXPECT_TRUE(std::filesystem::exists(wide_to_utf8(program_directory()) + "startup_test"));
}

// --- CheckUser -------------------------------------------------------------------------------

class CheckUserTest : public testing::Test {
  protected:
    void SetUp() override {
        reset_app_state();
        system_path = utf8_to_wide(dir_.path().string()) + L"/";
        ConnHandle = 7;
    }
    void write_ini(const std::string& text) {
        std::FILE* file = std::fopen((dir_ / "DORWIN.INI").c_str(), "wb");
        std::fputs(text.c_str(), file);
        std::fclose(file);
    }
    std::string path() const { return dir_.path().string() + "/"; }

    test::TempDir dir_;
    FakeEngine fake_;
};

TEST_F(CheckUserTest, TracesTheStandardDataDirectoryFromTheIniOrTheProgramDirectory) {
    const std::string long_value(250, 'x');
    const struct {
        const char* what;
        std::optional<std::string> ini;
        std::string direct;
    } cases[] = {
        {"no INI file", std::nullopt, path()},
        {"the key", "[DATABASE]\r\nStandardDataDir=/srv/dorvask/data\r\n", "/srv/dorvask/data"},
        {"names in other case, blanks around the value",
         "[database]\nstandarddatadir =  /srv/d  \n", "/srv/d"},
        {"no section DATABASE", "[OTHER]\nStandardDataDir=/srv/x\n", path()},
        {"no key", "[DATABASE]\nOtherDir=/srv/x\n", path()},
        {"an empty value", "[DATABASE]\nStandardDataDir=\n", path()},
        {"quoted value with trailing blanks", "[DATABASE]\nStandardDataDir=\"/srv/q   \"\n",
         "/srv/q"},
        {"a value longer than the buffer", "[DATABASE]\nStandardDataDir=" + long_value + "\n",
         long_value.substr(0, 198)},
        {"Windows-1252 bytes pass unchanged",
         "[DATABASE]\nStandardDataDir=/srv/donn\xe9"
         "es\n",
         "/srv/donn\xe9"
         "es"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(dir_ / "DORWIN.INI");
        if (c.ini) write_ini(*c.ini);
        fake_.reset();
        CheckUser();
        const std::vector<std::string> expected{
            "CheckUser Start: system_path=" + path() + " ConnHandle=7",
            "signon: direct=" + c.direct, "CheckUser End"};
        EXPECT_EQ(fake_.texts("TRACE_Msg8"), expected);
    }
}

TEST_F(CheckUserTest, ReadsTheIniOnlyForDatabaseTypes0And1And4) {
    write_ini("[DATABASE]\nStandardDataDir=/srv/from-ini\n");
    for (const int16_t type : {0, 1, 2, 3, 4, 5}) {
        fake_.reset();
        fake_.answer("io_db_type", type);
        CheckUser();
        const bool reads = type == 0 || type == 1 || type == 4;
        EXPECT_EQ(fake_.texts("TRACE_Msg8").at(1),
                  "signon: direct=" + (reads ? std::string("/srv/from-ini") : path()))
            << "type " << type;
    }
}

TEST_F(CheckUserTest, TheDirectoryLosesTrailingBlanksForTheTraceOnly) {
    system_path = utf8_to_wide(path()) + L"  ";
    CheckUser();
    EXPECT_EQ(fake_.texts("TRACE_Msg8").at(0),
              "CheckUser Start: system_path=" + path() + "   ConnHandle=7");
    EXPECT_EQ(fake_.texts("TRACE_Msg8").at(1), "signon: direct=" + path());
    EXPECT_EQ(system_path, utf8_to_wide(path()) + L"  ");
}

// --- init0 and the shutdowns with a scripted engine ------------------------------------------

class ScriptedStartupTest : public testing::Test {
  protected:
    void SetUp() override {
        reset_app_state();
        reset_file_table();
        vb_io_init_files();
    }
    FakeEngine fake_;
};

TEST_F(ScriptedStartupTest, Init0ConnectsPreparesAndHoldsFile30Exclusively) {
    fake_.set_handle(12);
    RecordingUserInterface ui;
    init0();

    EXPECT_EQ(ConnHandle, 12);
    EXPECT_TRUE(StdLockHeld);
    EXPECT_FALSE(UidFilesOpen);
    EXPECT_FALSE(Files1Open);
    EXPECT_TRUE(system_path.ends_with(L"/"));
    EXPECT_EQ(ui.pointer_changes(), std::vector<bool>{true});
    EXPECT_TRUE(ui.boxes().empty());
    EXPECT_EQ(
        join(described_calls(fake_)),
        "TRACE_Msg8,io_db_type,io_connect,TRACE_Msg8,TRACE_Msg8,io_db_type,TRACE_Msg8,TRACE_Msg8,"
        "io_setup,io_setDirectory,io_suppress:94/1,io_suppress:84/1,"
        "io_open_exclusive:MATR,io_suppress:84/0,io_suppress:94/0,TRACE_Msg8");
    const auto select = fake_.calls("io_setDirectory").at(0);
    EXPECT_STREQ(select.text, "data");
    EXPECT_STREQ(select.text2, "std");
    EXPECT_EQ(fake_.texts("TRACE_Msg8").front(), "init0() Start");
    EXPECT_EQ(fake_.texts("TRACE_Msg8").back(), "init0() End");
}

TEST_F(ScriptedStartupTest, RefusedConnectionShowsEchoedMessageAndEndsAtOnceWith4) {
    fake_.answer("io_connect", 5);
    EXPECT_EXIT(
        {
            RecordingUserInterface ui;
            ui.on_next_box([&](const test::RecordedBox& box) {
                print_to_stderr("box [" + wide_to_utf8(box.prompt) + "] title [" +
                                wide_to_utf8(box.title) + "]");
                print_to_stderr("echo [" + join(fake_.texts("TRACE_Msg6")) + "]");
            });
            init0();
        },
        testing::ExitedWithCode(kExitNoEngine),
        "box \\[Can't connect to database server\\] title \\[Corvel Mender\\]\n"
        "echo \\[MsgBox: : Can't connect to database server\\]");
    // The parent's scripted engine saw none of the child's calls; nothing to check there.
}

TEST_F(ScriptedStartupTest, FailedSetupRunsTheOrderlyShutdownWith4) {
    fake_.answer("io_setup", 99);
    EXPECT_EXIT(
        {
            RecordingUserInterface ui;
            ui.on_next_pending_events([] {});
            ui.on_next_pending_events([&] { print_to_stderr(join(described_calls(fake_))); });
            init0();
        },
        testing::ExitedWithCode(kExitNoEngine),
        "io_setup,TRACE_Msg8,io_stopClock,io_appTerminate,TRACE_Msg8,io_disconnect,TRACE_Msg8,"
        "TRACE_Stop,io_stopClock\n");
}

TEST_F(ScriptedStartupTest, DisconnectFailureIsReportedAndTheShutdownGoesOn) {
    fake_.answer("io_disconnect", 98);
    ConnHandle = 3;
    EXPECT_EXIT(
        {
            RecordingUserInterface ui;
            ui.on_next_box([&](const test::RecordedBox& box) {
                print_to_stderr("box [" + wide_to_utf8(box.prompt) + "]");
            });
            ui.on_next_pending_events([] {});
            ui.on_next_pending_events([&] { print_to_stderr(join(fake_.texts("TRACE_Msg6"))); });
            set_exit_status(kExitOk);
            shut_down_and_exit();
        },
        testing::ExitedWithCode(kExitOk),
        "box \\[Can't disconnect from database server\\]\n"
        "MsgBox: : Can't disconnect from database server\n");
}

TEST_F(ScriptedStartupTest, AbortRunClosesNothingAndWritesNoTraceLine) {
    ConnHandle = 3;
    UidFilesOpen = true;
    StdLockHeld = true;
    Files1Open = true;
    fake_.answer("io_disconnect", 98);
    EXPECT_EXIT(
        {
            RecordingUserInterface ui;
            ui.on_next_box([&](const test::RecordedBox& box) {
                print_to_stderr("box [" + wide_to_utf8(box.prompt) + "]");
                print_to_stderr("calls [" + join(described_calls(fake_)) + "]");
            });
            set_exit_status(kExitRefused);
            abort_run();
        },
        testing::ExitedWithCode(kExitRefused),
        "box \\[Can't disconnect from database server\\]\n"
        "calls \\[io_appTerminate,io_disconnect\\]");
}

TEST_F(ScriptedStartupTest, TerminateClosesWhatTheFlagsSayIsOpen) {
    ConnHandle = 3;
    UidFilesOpen = true;
    StdLockHeld = true;
    Files1Open = true;
    Files1Flags = {true, false, true, false};
    EXPECT_EXIT(
        {
            RecordingUserInterface ui;
            ui.on_next_pending_events([] {});
            ui.on_next_pending_events([&] {
                print_to_stderr(join(described_calls(fake_)));
                print_to_stderr(join(fake_.texts("TRACE_Msg8"), "|"));
            });
            shut_down_and_exit();
        },
        testing::ExitedWithCode(kExitOk),
        "TRACE_Msg8,io_stopClock,TRACE_Msg8,io_close:UID,io_close:DB,TRACE_Msg8,"
        "io_setDirectory,io_close:MATR,TRACE_Msg8,io_close:MATR,io_close:DOCS,TRACE_Msg8,"
        "io_appTerminate,TRACE_Msg8,io_disconnect,TRACE_Msg8,TRACE_Stop,io_stopClock\n"
        "terminate Start\\|close_uid Start\\|close_uid End\\|Close_Files1 start\\|"
        "Close_Files1 end\\|Before vb_io_disconnect\\|"
        "Terminating DORKBTN module ---------------------\n");
}

TEST_F(ScriptedStartupTest, Files1AvailabilityRestsOnTheOpenOfFile30) {
    RecordingUserInterface ui;
    // The open succeeds; the last lift answers something else. Still available.
    fake_.answer("io_suppress", 0);
    fake_.answer_once("io_open", 0);
    for (int i = 0; i < 9; ++i) fake_.answer_once("io_suppress", 0);
    fake_.answer_once("io_suppress", 59);
    EXPECT_TRUE(open_files1());
    EXPECT_TRUE(Files1Open);
    EXPECT_TRUE(ui.boxes().empty());
    EXPECT_EQ(join(described_calls(fake_)),
              "TRACE_Msg8,io_suppress:46/1,io_suppress:94/1,io_suppress:84/1,io_suppress:4/1,"
              "io_suppress:59/1,io_open:MATR,TRACE_Msg8,io_suppress:46/0,io_suppress:94/0,"
              "io_suppress:84/0,io_suppress:4/0,io_suppress:59/0,TRACE_Msg8,io_open:FILE,"
              "io_open:DOCS,io_open:CAL,TRACE_Msg8,TRACE_Msg8");
    EXPECT_EQ(join(fake_.texts("TRACE_Msg8"), "|"),
              "open_files1 start|Open MA_FILE: vb_io_erc=0|Before open FI_FILE|"
              "open_files1 = True|open_files1 end");

    // The open fails; every lift succeeds. Not available.
    fake_.reset();
    Files1Flags = {};
    fake_.answer_once("io_open", 84);
    EXPECT_FALSE(open_files1());
    EXPECT_FALSE(Files1Open);
    EXPECT_TRUE(Files1Flags.matr);
    EXPECT_FALSE(Files1Flags.file);
    ASSERT_EQ(ui.boxes().size(), 1u);
    EXPECT_EQ(ui.boxes()[0].prompt,
              L"That database is unavailable. There may be a re-index or file title "
              L"synchronisation running on another workstation.");
    EXPECT_EQ(ui.boxes()[0].style, 0);
    EXPECT_EQ(ui.boxes()[0].title, L"Corvel Mender");
    EXPECT_EQ(join(fake_.texts("TRACE_Msg8"), "|"),
              "open_files1 start|Open MA_FILE: vb_io_erc=84|open_files1 end");
}

TEST_F(ScriptedStartupTest, CloseUidLeavesTheUdbFileOpen) {
    UidFilesOpen = true;
    close_uid();
    EXPECT_FALSE(UidFilesOpen);
    EXPECT_EQ(join(described_calls(fake_)), "TRACE_Msg8,io_close:UID,io_close:DB,TRACE_Msg8");
    fake_.reset();
    close_uid();
    EXPECT_EQ(join(described_calls(fake_)), "TRACE_Msg8,TRACE_Msg8");
}

// --- with the real engine --------------------------------------------------------------------

class RealStartupTest : public testing::Test {
  protected:
    void SetUp() override {
        if (!session_.available()) GTEST_SKIP() << session_.why_not();
        installation_.add_user("ADMIN", "secret")
            .add_user("NINE_BLANKS", "pw", "9     ")
            .add_user("ZERO_NINE", "pw", "09")
            .add_user("BLANK_NINE", "pw", " 9")
            .add_user("NINETY_NINE", "pw", "99")
            .add_user("NO_LEVEL", "pw", std::nullopt)
            .add_user("OTHER_DB", "pw", std::nullopt)
            .add_level("OTHER_DB", "PAYROLL", "9")
            .add_database("PAYROLL", "data2", "pay")
            .build();
    }

    Installation installation_;
    ProgramSession session_{installation_};
};

TEST_F(RealStartupTest, CheckLevelWantsNineWithOrWithoutTrailingBlanks) {
    RecordingUserInterface ui;
    session_.start();
    open_uid();
    const struct {
        const wchar_t* user;
        const wchar_t* database;
        bool passes;
    } cases[] = {
        {L"ADMIN", L"STANDARD", true},        {L"NINE_BLANKS", L"STANDARD", true},
        {L"ZERO_NINE", L"STANDARD", false},   {L"BLANK_NINE", L"STANDARD", false},
        {L"NINETY_NINE", L"STANDARD", false}, {L"NO_LEVEL", L"STANDARD", false},
        {L"OTHER_DB", L"STANDARD", false},    {L"OTHER_DB", L"PAYROLL", true},
        {L"ADMIN", L"PAYROLL", false},
    };
    for (const auto& c : cases) {
        LoginUserId = c.user;
        EXPECT_EQ(check_level(c.database), c.passes) << c.user << " in " << c.database;
    }
    EXPECT_TRUE(ui.boxes().empty());
}

TEST_F(RealStartupTest, TheHolderOfFile30PassesTheAvailabilityTest) {
    RecordingUserInterface ui;
    session_.start();
    // As after the login: the standard database is still selected, and this connection holds
    // its file 30 exclusively.
    EXPECT_TRUE(open_files1());
    EXPECT_TRUE(Files1Open);
    EXPECT_TRUE(Files1Flags.matr && Files1Flags.file && Files1Flags.docs && Files1Flags.cal);
    Close_Files1();
    EXPECT_FALSE(Files1Open);
    EXPECT_FALSE(Files1Flags.matr || Files1Flags.file || Files1Flags.docs || Files1Flags.cal);
    EXPECT_TRUE(ui.boxes().empty());

    // The exclusive hold outlives the availability test's open and close of file 30.
    EXPECT_THROW(test::FileHolder(installation_, "data", "std", "MATR", false), std::runtime_error);
}

TEST_F(RealStartupTest, ADatabaseThatAnotherProgramHoldsExclusivelyIsUnavailable) {
    RecordingUserInterface ui;
    session_.start();
    test::FileHolder holder(installation_, "data2", "pay", "MATR", true);
    vb_io_setDirectory(ConnHandle, L"data2", L"pay");
    ASSERT_EQ(vb_io_erc, 0);
    EXPECT_FALSE(open_files1());
    EXPECT_FALSE(Files1Open);
    EXPECT_EQ(ui.prompts(),
              std::vector<std::wstring>{L"That database is unavailable. There may be a re-index "
                                        L"or file title synchronisation running on another "
                                        L"workstation."});
    const auto texts = installation_.trace_texts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Open MA_FILE: vb_io_erc=84"), texts.end())
        << installation_.trace();
}

TEST_F(RealStartupTest, UserFilesOpenAndCloseAroundTheLogin) {
    RecordingUserInterface ui;
    session_.start();
    vb_io_setDirectory(ConnHandle, L"data", L"std");
    open_uid();
    EXPECT_TRUE(UidFilesOpen);
    vb_io_set_field(uid_user_id, std::wstring(L"ADMIN"));
    vb_io_read(kUidFile, 0, 0);
    EXPECT_EQ(vb_io_erc, 0);
    close_uid();
    EXPECT_FALSE(UidFilesOpen);
    // UID is closed; UDB stays open for the level check.
    vb_io_read(kUidFile, 0, 0);
    EXPECT_NE(vb_io_erc, 0);
    LoginUserId = L"ADMIN";
    EXPECT_TRUE(check_level(L"STANDARD"));
}

}  // namespace
}  // namespace corvel
