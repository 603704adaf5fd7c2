// The start-up, login and shutdown as whole processes: app_probe runs Main with a scripted front
// end against an installation made by the engine's admin tool, and these tests watch the exit
// status, the boxes it printed, the engine's trace and the value store.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "app/exit_status.h"
#include "tests/support/installation.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace corvel {
namespace {

using test::in_order;
using test::Installation;
using test::lines_of;
using test::ProcessResult;

constexpr int kProgramLines = 8;

const char* const kUsersBox =
    "box|48|Dorvask 5.0 Conversion Utility |There are users currently logged on to Dorvask. The "
    "conversion of Dorvask 4.0 to Dorvask 5.0 is unable to run while there are users logged on "
    "to Dorvask";

std::vector<std::string> boxes_of(const ProcessResult& result) {
    std::vector<std::string> boxes;
    for (const std::string& line : lines_of(result.out))
        if (line.starts_with("box|")) boxes.push_back(line);
    return boxes;
}

bool contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// True when `wanted` appear in `lines` in this order (others may stand between them).
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

class AppProcessTest : public testing::Test {
  protected:
    void SetUp() override {
        if (!std::filesystem::exists(test::bin_path("libzelio32.so")) ||
            !std::filesystem::exists(test::bin_path("zelio")))
            GTEST_SKIP() << "the real engine and its admin tool are not built";
        installation_.add_user("ADMIN", "qz7wkp")
            .add_user("LOWER", "mixed")
            .add_user("CLERK", "clerk", "09")
            .add_database("PAYROLL", "data2", "pay")
            .build();
    }

    ProcessResult run(const std::string& input, const std::vector<std::string>& args = {"/T"},
                      test::Environment changes = {}) {
        return run_program(test::bin_path("app_probe").string(), input, args, changes);
    }

    ProcessResult run_program(const std::string& program, const std::string& input,
                              const std::vector<std::string>& args, test::Environment changes) {
        test::Environment env = installation_.environment();
        for (auto& [name, value] : changes) env[name] = value;
        std::vector<std::string> argv{program};
        argv.insert(argv.end(), args.begin(), args.end());
        return test::run_process(argv, env, input);
    }

    std::vector<std::string> program_lines() const {
        return installation_.trace_texts(kProgramLines);
    }

    std::string stored(const std::string& key) const {
        return test::run_process({test::bin_path("zelipc").string(), "get", key},
                                 installation_.environment())
            .out;
    }

    Installation installation_;
};

TEST_F(AppProcessTest, NormalStartLoginSelectionAndExit) {
    const ProcessResult result = run("ADMIN\nqz7wkp\n");
    ASSERT_EQ(result.exit_code, kExitOk) << result.out << result.err;
    EXPECT_TRUE(boxes_of(result).empty()) << result.out;
    EXPECT_TRUE(in_order(lines_of(result.out), {"logged in ADMIN", "selection", "db PAYROLL",
                                                "db STANDARD", "main returned"}))
        << result.out;

    const std::string bin = test::bin_dir().string() + "/";
    // GetCmdLineArgs writes its lines before the trace is started; the engine drops them.
    const std::vector<std::string> expected{
        "TRACE_Enable 00 := -1",
        "TRACE_Enable 1 := -1",
        "Before vb_io_setTrace",
        "Starting CurrentDirectory=" + std::filesystem::current_path().string(),
        "init0() Start",
        "after io_connect",
        "CheckUser Start: system_path=" + bin + " ConnHandle=1",
        "signon: direct=" + bin,
        "CheckUser End",
        "init0() End",
        "LOGIN Load Start",
        "Before open UID",
        "open_files1 start",
        "Open MA_FILE: vb_io_erc=0",
        "Before open FI_FILE",
        "open_files1 = True",
        "open_files1 end",
        "close_uid Start",
        "close_uid End",
        "Close_Files1 start",
        "Close_Files1 end",
        "terminate Start",
        "Before vb_io_disconnect",
        "Terminating DORKBTN module ---------------------",
    };
    EXPECT_EQ(program_lines(), expected) << installation_.trace();
    // The user files were closed after the login; terminate closed only the held file 30.
    const std::string trace = installation_.trace();
    EXPECT_NE(trace.find("io_close(MATR"), std::string::npos);
}

TEST_F(AppProcessTest, LoginValuesArePublishedPrivatelyAndThePasswordIsNeverTraced) {
    const ProcessResult result = run("ADMIN\n  Qz7wKp \n");
    ASSERT_EQ(result.exit_code, kExitOk) << result.out << result.err;

    const ProcessResult list =
        test::run_process({test::bin_path("zelipc").string(), "list"}, installation_.environment());
    EXPECT_EQ(list.out,
              "DATABASEDIR\t4\nDB_PREFIX\t3\nDATABASENAME\t8\nUSER_ID\t5\nUSER_PASSWORD\t6\n");
    EXPECT_EQ(stored("DATABASEDIR"), "data");
    EXPECT_EQ(stored("DB_PREFIX"), "std");
    EXPECT_EQ(stored("DATABASENAME"), "STANDARD");
    EXPECT_EQ(stored("USER_ID"), "ADMIN");
    EXPECT_EQ(stored("USER_PASSWORD"), "QZ7WKP");

    struct stat info {};
    ASSERT_EQ(::lstat(installation_.value_store_dir().c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(installation_.value_store_dir())) {
        ASSERT_EQ(::lstat(entry.path().c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0600u) << entry.path();
        ++files;
    }
    EXPECT_EQ(files, 5);

    EXPECT_EQ(lower(installation_.trace()).find("qz7wkp"), std::string::npos)
        << installation_.trace();
    EXPECT_EQ(lower(result.out + result.err).find("qz7wkp"), std::string::npos);
}

TEST_F(AppProcessTest, AValueStoreThatCannotKeepTheValuesIsTracedAndTheLoginGoesOn) {
    const ProcessResult result =
        run("ADMIN\nqz7wkp\n", {"/T"}, {{"ZELIPC_LIBRARY", "/nonexistent/libzelipc32.so"}});
    EXPECT_EQ(result.exit_code, kExitOk) << result.out << result.err;
    EXPECT_NE(result.out.find("selection"), std::string::npos);
    EXPECT_TRUE(
        in_order(program_lines(), {"ipc_write failed: DATABASEDIR", "ipc_write failed: DB_PREFIX",
                                   "ipc_write failed: DATABASENAME", "ipc_write failed: USER_ID",
                                   "ipc_write failed: USER_PASSWORD", "open_files1 start"}))
        << installation_.trace();
    EXPECT_EQ(lower(installation_.trace()).find("qz7wkp"), std::string::npos);
}

TEST_F(AppProcessTest, NoTraceWithoutATraceSwitch) {
    for (const auto& args : {std::vector<std::string>{}, {"/X0", "/X1"}, {"/D"}}) {
        const ProcessResult result = run("ADMIN\nqz7wkp\n", args);
        EXPECT_EQ(result.exit_code, kExitOk) << result.out << result.err;
        EXPECT_FALSE(std::filesystem::exists(installation_.trace_file()));
    }
    const ProcessResult result = run("ADMIN\nqz7wkp\n", {"/T/D"});
    EXPECT_EQ(result.exit_code, kExitOk);
    EXPECT_TRUE(contains(program_lines(), "TRACE_Enable 1 := -1"));
}

TEST_F(AppProcessTest, MissingEngineEndsAtOnceWith4) {
    const ProcessResult result =
        run("ADMIN\nqz7wkp\n", {"/T"}, {{"ZELIO_LIBRARY", "/nonexistent/libzelio32.so"}});
    EXPECT_EQ(result.exit_code, kExitNoEngine);
    EXPECT_EQ(boxes_of(result),
              std::vector<std::string>{"box|0|Corvel Mender|Can't connect to database server"});
    EXPECT_EQ(result.out.find("selection"), std::string::npos);
    // Without an engine there is no trace to echo the box into.
    EXPECT_FALSE(std::filesystem::exists(installation_.trace_file()));
}

TEST_F(AppProcessTest, OtherUsersInTheStandardDatabaseAreRefusedWith3) {
    for (const bool exclusive : {false, true}) {
        SCOPED_TRACE(exclusive ? "held exclusively" : "held open");
        std::filesystem::remove(installation_.trace_file());
        test::FileHolder holder(installation_, "data", "std", "MATR", exclusive);
        const ProcessResult result = run("ADMIN\nqz7wkp\n");
        EXPECT_EQ(result.exit_code, kExitRefused) << result.out << result.err;
        EXPECT_EQ(boxes_of(result), std::vector<std::string>{kUsersBox});
        const auto lines = program_lines();
        EXPECT_TRUE(in_order(lines, {"init0() Start", "terminate Start", "Before vb_io_disconnect",
                                     "Terminating DORKBTN module ---------------------"}))
            << installation_.trace();
        EXPECT_FALSE(contains(lines, "init0() End"));
        EXPECT_FALSE(contains(lines, "LOGIN Load Start"));
        // terminate does not try to close the file it never held.
        EXPECT_EQ(installation_.trace().find("io_close(MATR"), std::string::npos)
            << installation_.trace();
        // The box is a plain one: not echoed into the trace.
        EXPECT_TRUE(installation_.trace_texts(6).empty());
    }
}

// A missing standard database is no user at work: the box says what failed, with the code.
TEST_F(AppProcessTest, MissingStandardDatabaseIsNamedAndEndsAsAFailedSetup) {
    std::filesystem::remove(installation_.database_file("data", "std"));
    const ProcessResult result = run("ADMIN\nqz7wkp\n");
    EXPECT_EQ(result.exit_code, kExitNoEngine) << result.out << result.err;
    EXPECT_EQ(boxes_of(result),
              std::vector<std::string>{
                  "box|48|Dorvask 5.0 Conversion Utility |Can't open the standard database; the "
                  "engine's trace (/T) tells why. Err = 94"});
}

TEST_F(AppProcessTest, EachMissingUserFileEndsAtOnceWithItsMessage) {
    const struct {
        const char* code;
        const char* box;
    } cases[] = {
        {"UID", "box|0|Corvel Mender|Can't open UID file. Err = 46"},
        {"DB", "box|0|Corvel Mender|Can't open DB file. Err = 46"},
        {"UDB", "box|0|Corvel Mender|Can't open UDB file. Err = 46"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        Installation installation;
        installation.add_user("ADMIN", "qz7wkp").build();
        installation.remove_file("data", "std", c.code);
        std::vector<std::string> argv{test::bin_path("app_probe").string(), "/T"};
        const ProcessResult result =
            test::run_process(argv, installation.environment(), "ADMIN\nqz7wkp\n");
        EXPECT_EQ(result.exit_code, kExitNoEngine) << result.out << result.err;
        EXPECT_EQ(boxes_of(result), std::vector<std::string>{c.box});
        const auto lines = installation.trace_texts(kProgramLines);
        EXPECT_EQ(lines.back(), "Before open UID") << installation.trace();
    }
}

TEST_F(AppProcessTest, TheIniBesideTheProgramNamesTheStandardDataDirectory) {
    const std::string program = installation_.install_program("app_probe").string();
    const std::string dir = installation_.program_dir().string() + "/";
    const struct {
        const char* what;
        const char* ini;  // nullptr: no DORWIN.INI
        std::string direct;
    } cases[] = {
        {"without DORWIN.INI", nullptr, dir},
        {"with the key", "[DATABASE]\nStandardDataDir=/srv/dorvask/data\n", "/srv/dorvask/data"},
        {"without the key", "[DATABASE]\nOther=1\n", dir},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(installation_.trace_file());
        std::filesystem::remove(installation_.program_dir() / "DORWIN.INI");
        if (c.ini != nullptr) installation_.write_ini(c.ini);
        const ProcessResult result = run_program(program, "", {"/TA"}, {});
        EXPECT_EQ(result.exit_code, kExitOk) << result.out << result.err;
        const auto lines = program_lines();
        EXPECT_TRUE(in_order(lines, {"CheckUser Start: system_path=" + dir + " ConnHandle=1",
                                     "signon: direct=" + c.direct, "CheckUser End"}))
            << installation_.trace();
    }
}

TEST_F(AppProcessTest, ThreeFailedTriesEndAfterTheLimitMessageWith3) {
    const ProcessResult result = run("ADMIN\nwrong\nNOBODY\nqz7wkp\nADMIN\n\n");
    EXPECT_EQ(result.exit_code, kExitRefused) << result.out << result.err;
    EXPECT_EQ(boxes_of(result), (std::vector<std::string>{
                                    "box|0|Corvel Mender|Invalid password. Try again.",
                                    "box|0|Corvel Mender|Invalid user id. Try again.",
                                    "box|0|Corvel Mender|Maximum Number of Attempts Exceeded"}));
    const auto lines = program_lines();
    EXPECT_TRUE(contains(lines, "Error on U_FILE Erc= 23"));
    EXPECT_TRUE(in_order(lines, {"LOGIN Load Start", "terminate Start", "close_uid Start"}));
    EXPECT_FALSE(std::filesystem::exists(installation_.value_store_dir()));
}

TEST_F(AppProcessTest, TwoFailedTriesThenTheRightOneLogIn) {
    const ProcessResult result = run("ADMIN\nwrong\nNOBODY\nqz7wkp\nADMIN\nqz7wkp\n");
    EXPECT_EQ(result.exit_code, kExitOk) << result.out << result.err;
    EXPECT_EQ(boxes_of(result).size(), 2u);
    EXPECT_NE(result.out.find("logged in ADMIN"), std::string::npos);
}

TEST_F(AppProcessTest, ALevelOtherThanNineAbortsWith3AndPublishesNothing) {
    const ProcessResult result = run("clerk\nclerk\nCLERK\nclerk\n");
    EXPECT_EQ(result.exit_code, kExitRefused) << result.out << result.err;
    EXPECT_EQ(boxes_of(result),
              (std::vector<std::string>{"box|0|Corvel Mender|Invalid user id. Try again.",
                                        "box|0|Corvel Mender|You must have level 9 to run the "
                                        "Conversion utility"}));
    // abort_run writes no trace line and closes nothing.
    const auto lines = program_lines();
    EXPECT_EQ(lines.back(), "Error on U_FILE Erc= 23") << installation_.trace();
    EXPECT_FALSE(contains(lines, "terminate Start"));
    EXPECT_EQ(installation_.trace().find("io_close("), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(installation_.value_store_dir()));
}

TEST_F(AppProcessTest, ExitInTheLoginRunsTheOrderlyShutdownWith0) {
    const ProcessResult result = run("");
    EXPECT_EQ(result.exit_code, kExitOk) << result.out << result.err;
    EXPECT_NE(result.out.find("exit pressed"), std::string::npos);
    EXPECT_EQ(result.out.find("selection"), std::string::npos);
    const auto lines = program_lines();
    EXPECT_TRUE(in_order(lines, {"LOGIN Load Start", "Before open UID", "terminate Start",
                                 "close_uid Start", "close_uid End", "Before vb_io_disconnect"}))
        << installation_.trace();
}

}  // namespace
}  // namespace corvel
