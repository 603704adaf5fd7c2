// The batch front end as a child process against real databases: the fix, the listing, the dry
// run, the refusals with their exit statuses, and where the password never goes.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <fstream>
#include <initializer_list>
#include <regex>
#include <thread>

#include "tests/cli/batch_fixture.h"
#include "tests/support/small_filesystem.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_database.h"

namespace corvel::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

const std::vector<std::string> kListed = {"STANDARD", "ARCHIVE", "LEGAL"};
// What every run of the installation says first: the databases that are not listed, and why.
const std::string kLeftOut =
    "corvelmender: GONE is not listed: its directory and prefix cannot be selected (engine error "
    "94)\n"
    "corvelmender: OLD is not listed: its version is \"400A\", not \"500A\"\n";

// The codes a fix rewrites in db, in the order of its walk (ascending key: kind, then code).
std::vector<std::string> expected_codes(const BatchDatabase& db) {
    std::vector<std::string> records;
    for (const std::string& r : db.codes)
        if (qualifies(r)) records.push_back(r);
    std::sort(records.begin(), records.end(), [](const std::string& a, const std::string& b) {
        return a.substr(0, 11) < b.substr(0, 11);
    });
    std::vector<std::string> codes;
    for (const std::string& r : records) codes.push_back(code_of(r));
    return codes;
}

std::vector<std::string> sorted_by_key(std::vector<std::string> records) {
    std::sort(records.begin(), records.end(), [](const std::string& a, const std::string& b) {
        return a.substr(0, 11) < b.substr(0, 11);
    });
    return records;
}

void expect_fixed(const std::vector<std::string>& stored, const BatchDatabase& db) {
    const std::vector<std::string> loaded = sorted_by_key(db.codes);
    ASSERT_EQ(stored.size(), loaded.size()) << db.name;
    int rewritten = 0;
    for (std::size_t i = 0; i < loaded.size(); ++i) {
        const bool q = qualifies(loaded[i]);
        rewritten += q;
        EXPECT_EQ(stored[i], q ? fixed_record(loaded[i]) : loaded[i])
            << db.name << " " << code_of(loaded[i]);
    }
    EXPECT_GT(rewritten, 5) << db.name;
}

void expect_untouched(const std::vector<std::string>& stored, const BatchDatabase& db) {
    EXPECT_EQ(stored, sorted_by_key(db.codes)) << db.name;
}

std::size_t qualifying(const BatchDatabase& db) {
    return std::size_t(std::count_if(db.codes.begin(), db.codes.end(), qualifies));
}

TEST_F(BatchTest, AFullFixRewritesEveryQualifyingCodeLogsItAndEndsWith0) {
    const ProcessResult r =
        batch({"--user", "ADMIN", "--password-stdin", "--all", "--log", log_path()});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;

    for (const std::string& name : kListed)
        expect_fixed(stored_codes(database(name)), database(name));
    expect_untouched(stored_codes(database("OLD")), database("OLD"));

    const std::string log = read_file(log_path());
    EXPECT_TRUE(log.starts_with(std::string(28, ' ') + "Corvel Mender  \r\n\r\nStarted at:     "))
        << log.substr(0, 80);
    const LoggedCodes logged = codes_in_log(log);
    EXPECT_EQ(logged.order, kListed);
    for (const std::string& name : kListed) {
        EXPECT_EQ(logged.codes.at(name), expected_codes(database(name))) << name;
        EXPECT_THAT(log, HasSubstr("\tFix of " + name + " completed at "));
        EXPECT_THAT(
            r.out,
            HasSubstr(name + ": fixed, " + std::to_string(qualifying(database(name))) +
                      " retention codes rewritten, " + std::to_string(database(name).codes.size()) +
                      " records examined, history session "));
    }
    EXPECT_THAT(r.out, HasSubstr("Fix log: " + log_path() + "\n"));
    // The end message box, as it stands, on standard error.
    EXPECT_THAT(r.err, HasSubstr("Retention fix of Databases has completed \n"));
}

// Each database's line names the session of its history that holds the fix's rewrites, one
// session per database with as many rewrites as the log has lines for it; a second fix (which
// rewrites the same records again) is a new session, and its lines name that one.
TEST_F(BatchTest, EachDatabaseLineNamesTheHistorySessionOfItsFix) {
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        const std::string log = log_path("fix" + std::to_string(run) + ".log");
        const ProcessResult r =
            batch({"--user", "ADMIN", "--password-stdin", "--all", "--log", log});
        ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
        const LoggedCodes logged = codes_in_log(read_file(log));
        for (const std::string& name : kListed) {
            const std::vector<ListedSession> sessions =
                listed_sessions(installation_, database(name));
            ASSERT_EQ(sessions.size(), std::size_t(run)) << name;
            const ListedSession& newest = sessions.back();
            EXPECT_EQ(session_on_line(r.out, name), newest.id) << name << "\n" << r.out;
            if (run == 2) {
                EXPECT_NE(newest.id, sessions.front().id) << name;
            }
            EXPECT_EQ(newest.user, "ADMIN") << name;
            EXPECT_EQ(newest.program, "corvelmender") << name;
            EXPECT_EQ(newest.rewrites, std::to_string(logged.codes.at(name).size())) << name;
        }
    }
}

// With the history off the fix leaves no session and its lines say so; the log is the same.
TEST_F(BatchTest, WithTheHistoryOffTheLinesSayNoHistorySession) {
    const ProcessResult r =
        batch({"--user", "ADMIN", "--password-stdin", "--all", "--log", log_path()}, "demo\n",
              {{"ZELIO_HISTORY", "off"}});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    for (const std::string& name : kListed) {
        expect_fixed(stored_codes(database(name)), database(name));
        EXPECT_THAT(
            r.out,
            HasSubstr(name + ": fixed, " + std::to_string(qualifying(database(name))) +
                      " retention codes rewritten, " + std::to_string(database(name).codes.size()) +
                      " records examined, no history session\n"));
        EXPECT_TRUE(listed_sessions(installation_, database(name)).empty()) << name;
    }
    EXPECT_EQ(codes_in_log(read_file(log_path())).order, kListed);
}

TEST_F(BatchTest, ListPrintsTheDatabasesAtVersion500AStandardFirstAndChangesNothing) {
    const auto before = database_bytes();
    const ProcessResult r = batch({"--user", "ADMIN", "--password-stdin", "--list"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "STANDARD\nARCHIVE\nLEGAL\n");
    EXPECT_EQ(database_bytes(), before);
}

// A dry run must leave every byte of every database as it was (no lock, no rewrite, no log), and
// name exactly the codes that the real run then rewrites.
TEST_F(BatchTest, ADryRunChangesNoByteAndPrintsExactlyWhatTheFixRewrites) {
    const auto before = database_bytes();
    const ProcessResult dry =
        batch({"--user", "ADMIN", "--password-stdin", "--all", "--dry-run", "--log", log_path()});
    ASSERT_EQ(dry.exit_code, 0) << dry.err;
    EXPECT_EQ(database_bytes(), before);
    EXPECT_FALSE(std::filesystem::exists(log_path()));
    EXPECT_THAT(dry.err, HasSubstr("no record was changed and no fix log was written"));
    const LoggedCodes would = codes_in_dry_run(dry.out);
    EXPECT_EQ(would.order, kListed);
    for (const std::string& name : kListed)
        EXPECT_EQ(would.codes.at(name), expected_codes(database(name))) << name;

    const ProcessResult real =
        batch({"--user", "ADMIN", "--password-stdin", "--all", "--log", log_path()});
    ASSERT_EQ(real.exit_code, 0) << real.err;
    const LoggedCodes did = codes_in_log(read_file(log_path()));
    EXPECT_EQ(did.order, would.order);
    EXPECT_EQ(did.codes, would.codes);
}

TEST_F(BatchTest, DatabaseNamesMatchIgnoringCaseAndTrailingBlanksAndOnlyThoseAreFixed) {
    const ProcessResult r = batch({"--user", "ADMIN", "--password-stdin", "--database", "legal  ",
                                   "--database=LEGAL", "--log", log_path()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    expect_fixed(stored_codes(database("LEGAL")), database("LEGAL"));
    expect_untouched(stored_codes(database("STANDARD")), database("STANDARD"));
    expect_untouched(stored_codes(database("ARCHIVE")), database("ARCHIVE"));
    EXPECT_EQ(codes_in_log(read_file(log_path())).order, std::vector<std::string>{"LEGAL"});
    EXPECT_THAT(r.err, HasSubstr("Retention fix of Databases has completed "));
}

TEST_F(BatchTest, ANameNotOnTheListIsRefusedWith2BeforeAnythingChanges) {
    const auto before = database_bytes();
    // OLD exists but is at another version; GONE has no database; NOPE has no DB record.
    const ProcessResult r =
        batch({"--user", "ADMIN", "--password-stdin", "--database", "LEGAL", "--database", "OLD",
               "--database", "GONE", "--database", "NOPE", "--log", log_path()});
    EXPECT_EQ(r.exit_code, 2) << r.err;
    for (const char* name : {"OLD", "GONE", "NOPE"})
        EXPECT_THAT(r.err, HasSubstr(std::string("\"") + name + "\" is not among the databases"));
    EXPECT_THAT(r.err, Not(HasSubstr("\"LEGAL\" is not")));
    EXPECT_THAT(r.err, HasSubstr("STANDARD, ARCHIVE, LEGAL; nothing changed"));
    EXPECT_EQ(database_bytes(), before);
    EXPECT_FALSE(std::filesystem::exists(log_path()));
}

TEST_F(BatchTest, WithNothingToFixTheMessageIsShownAndNothingRuns) {
    for (const char* place : {"data/std", "arch/arc", "dbs/legal/leg"}) {
        const std::string p(place);
        installation_.remove_file(p.substr(0, p.rfind('/')), p.substr(p.rfind('/') + 1), "CONF");
    }
    const std::string converted = "All Dorvask 4.0 Databases have been converted to Dorvask 5.0\n";
    const ProcessResult list = batch({"--user", "ADMIN", "--password-stdin", "--list"});
    EXPECT_EQ(list.exit_code, 0) << list.err;
    EXPECT_EQ(list.out, "");
    EXPECT_TRUE(list.err.ends_with("\n" + converted)) << list.err;
    const ProcessResult all =
        batch({"--user", "ADMIN", "--password-stdin", "--all", "--log", log_path()});
    EXPECT_EQ(all.exit_code, 0) << all.err;
    EXPECT_TRUE(all.err.ends_with("\n" + converted)) << all.err;
    EXPECT_FALSE(std::filesystem::exists(log_path()));
    const ProcessResult named =
        batch({"--user", "ADMIN", "--password-stdin", "--database", "STANDARD"});
    EXPECT_EQ(named.exit_code, 2);
    EXPECT_THAT(named.err, HasSubstr("no database can be fixed; nothing changed"));
}

// A reader that goes away early (| head) must not end the run half-way through a signal; the
// output it lost makes the status 1.
TEST_F(BatchTest, AReaderThatGoesAwayDoesNotCutTheRunShort) {
    const ProcessResult r =
        run("/bin/bash",
            {"-c", "exec 3>&1; \"$0\" \"$@\" | true; echo \"status ${PIPESTATUS[0]}\" >&3",
             bin_path("corvelmender").string(), "--batch", "--user", "ADMIN", "--password-stdin",
             "--all", "--log", log_path()},
            "demo\n");
    EXPECT_EQ(r.out, "status 1\n") << r.err;
    EXPECT_THAT(r.err, HasSubstr("Retention fix of Databases has completed "));
    EXPECT_THAT(r.err, HasSubstr("corvelmender: standard output cannot be written: Broken pipe\n"));
    for (const std::string& name : kListed)
        expect_fixed(stored_codes(database(name)), database(name));
}

struct LoginCase {
    std::string user;
    std::string password_line;
    int exit_code;
};

// One try: the login window's rules (the id looked up exactly as typed, the password compared in
// upper case without surrounding blanks), and a wrong one ends the run at once with 3.
TEST_F(BatchTest, TheLoginHasOneTryUnderTheWindowsRules) {
    const std::vector<LoginCase> cases = {
        {"ADMIN", "demo\n", 0},  {"ADMIN", "  DEMO  \r\n", 0}, {"ADMIN", "demo", 0},
        {"ADMIN", "wrong\n", 3}, {"ADMIN", "\n", 3},           {"admin", "demo\n", 3},
        {"NOBODY", "demo\n", 3}, {"ADMIN", "demo0\n", 3},
    };
    const auto before = database_bytes();
    for (const LoginCase& c : cases) {
        const ProcessResult r =
            batch({"--user", c.user, "--password-stdin", "--all", "--dry-run"}, c.password_line);
        EXPECT_EQ(r.exit_code, c.exit_code) << c.user << "/" << c.password_line << r.err;
        if (c.exit_code == 3) {
            EXPECT_EQ(r.err, "Maximum Number of Attempts Exceeded\n") << c.user;
            EXPECT_EQ(r.out, "");
        }
    }
    EXPECT_EQ(database_bytes(), before);
}

TEST_F(BatchTest, AUserWithoutLevel9IsRefusedWith3) {
    const ProcessResult r =
        batch({"--user", "CLERK", "--password-stdin", "--all", "--log", log_path()}, "clerk\n");
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(r.err, "You must have level 9 to run the Conversion utility\n");
    EXPECT_FALSE(std::filesystem::exists(log_path()));
    expect_untouched(stored_codes(database("STANDARD")), database("STANDARD"));
}

TEST_F(BatchTest, AnotherProcessHoldingFile30IsRefusedWith3) {
    FileHolder other_user(installation_, "data", "std", "MATR", /*exclusive=*/false);
    const ProcessResult r =
        batch({"--user", "ADMIN", "--password-stdin", "--all", "--log", log_path()});
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(r.err,
              "There are users currently logged on to Dorvask. The conversion of Dorvask 4.0 to "
              "Dorvask 5.0 is unable to run while there are users logged on to Dorvask\n");
    EXPECT_FALSE(std::filesystem::exists(log_path()));
    expect_untouched(stored_codes(database("STANDARD")), database("STANDARD"));
}

TEST_F(BatchTest, ADatabaseThatCannotBeFixedEndsTheRunWith1AndIsNamed) {
    installation_.remove_file("dbs/legal", "leg", "CODE");
    const ProcessResult r =
        batch({"--user", "ADMIN", "--password-stdin", "--all", "--log", log_path()});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    expect_fixed(stored_codes(database("STANDARD")), database("STANDARD"));
    expect_fixed(stored_codes(database("ARCHIVE")), database("ARCHIVE"));
    EXPECT_THAT(r.out, HasSubstr("LEGAL: not fixed (see the fix log)"));
    EXPECT_THAT(r.err, HasSubstr("This database was not fixed: LEGAL"));
    EXPECT_THAT(read_file(log_path()), HasSubstr("\tCould not open the CODE file of LEGAL"));
}

TEST_F(BatchTest, ALogThatCannotBeOpenedStopsTheRunBeforeAnyChange) {
    const auto before = database_bytes();
    const std::string log = (installation_.root() / "no-such-dir" / "fix.log").string();
    const ProcessResult r = batch({"--user", "ADMIN", "--password-stdin", "--all", "--log", log});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, kLeftOut + "Unable to open log file: Error No such file or directory\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(database_bytes(), before);
}

// A log path that cannot take the log is refused before anything changes: a device that takes
// no byte (no "Fix log: /dev/full" on a run that wrote nothing), a link to nothing (nothing is
// created through it), a FIFO (which does not block the start while file 30 is held).
TEST_F(BatchTest, ALogThatCannotTakeTheLogIsRefusedBeforeAnyChange) {
    const auto before = database_bytes();
    std::filesystem::create_symlink(log_path("nowhere.txt"), log_path("dangling.log"));
    ASSERT_EQ(::mkfifo(log_path("fifo.log").c_str(), 0600), 0);
    const std::pair<std::string, std::string> cases[] = {
        {"/dev/full", "No space left on device"},
        {log_path("dangling.log"), "Is a symbolic link to a file that does not exist"},
        {log_path("fifo.log"), "Not a regular file"},
    };
    for (const auto& [path, why] : cases) {
        const ProcessResult r =
            batch({"--user", "ADMIN", "--password-stdin", "--all", "--log", path});
        EXPECT_EQ(r.exit_code, 1) << path;
        EXPECT_EQ(r.err, kLeftOut + "Unable to open log file: Error " + why + "\n") << path;
        EXPECT_EQ(r.out, "") << path;
    }
    EXPECT_FALSE(std::filesystem::exists(log_path("nowhere.txt")));
    EXPECT_EQ(database_bytes(), before);
}

// A link to a regular file is written through, and /dev/null takes a log nobody wants kept.
TEST_F(BatchTest, ALinkToAFileAndDevNullTakeTheLog) {
    const std::string target = log_path("kept-elsewhere.txt");
    std::ofstream(target) << "the earlier log";
    std::filesystem::create_symlink(target, log_path("link.log"));
    ProcessResult r = batch({"--user", "ADMIN", "--password-stdin", "--database", "LEGAL", "--log",
                             log_path("link.log")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(codes_in_log(read_file(target)).order, std::vector<std::string>{"LEGAL"});
    EXPECT_TRUE(std::filesystem::is_symlink(log_path("link.log")));

    r = batch(
        {"--user", "ADMIN", "--password-stdin", "--database", "ARCHIVE", "--log", "/dev/null"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("ARCHIVE: fixed, "));
    EXPECT_THAT(r.out, HasSubstr("Fix log: /dev/null\n"));
}

// Each run keeps the log before it as PATH.1.
TEST_F(BatchTest, TheLogOfTheRunBeforeIsKept) {
    ASSERT_EQ(
        batch({"--user", "ADMIN", "--password-stdin", "--all", "--log", log_path()}).exit_code, 0);
    const std::string first = read_file(log_path());
    ASSERT_EQ(
        batch({"--user", "ADMIN", "--password-stdin", "--database", "LEGAL", "--log", log_path()})
            .exit_code,
        0);
    EXPECT_EQ(read_file(log_path() + ".1"), first);
    EXPECT_EQ(codes_in_log(read_file(log_path())).order, std::vector<std::string>{"LEGAL"});
}

// Names from the DB file and the command line reach the terminal and the log with their control
// characters made visible: no terminal sequence is sent, no line is split.
class HostileNameBatchTest : public BatchTest {
  protected:
    // The admin tool loads one record a line: the line end goes into the stored name after.
    void SetUp() override {
        BatchTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(installation_.database_file("data", "std").c_str(), &db), SQLITE_OK);
        const char* rename =
            "UPDATE DB SET key = CAST(replace(CAST(key AS TEXT), 'NEW_LINE', 'NEW' || char(10) || "
            "'LINE') AS BLOB), record = CAST(replace(CAST(record AS TEXT), 'NEW_LINE', 'NEW' || "
            "char(10) || 'LINE') AS BLOB) WHERE CAST(key AS TEXT) LIKE 'NEW\\_LINE%' ESCAPE '\\'";
        EXPECT_EQ(sqlite3_exec(db, rename, nullptr, nullptr, nullptr), SQLITE_OK)
            << sqlite3_errmsg(db);
        EXPECT_EQ(sqlite3_changes(db), 1);
        sqlite3_close(db);
    }
    void prepare(Installation& installation) override {
        installation.add_database("E\x1b]0;X\x07", "esc", "esc");
        installation.add_database("NEW_LINE", "nl", "nl");
        for (const char* prefix : {"esc", "nl"}) {
            std::vector<std::string> codes;
            for (int i = 0; i < 8; ++i) codes.push_back(mixed_code_record(prefix, i));
            installation.add_records(prefix, prefix, "CODE", codes);
        }
    }
};

TEST_F(HostileNameBatchTest, ControlCharactersAreShownVisiblyOnTheTerminalAndInTheLog) {
    ProcessResult r = batch({"--user", "ADMIN", "--password-stdin", "--list"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "STANDARD\nARCHIVE\nE^[]0;X^G\nLEGAL\nNEW^JLINE\n");

    // An unknown name on the command line, and the list that follows it.
    r = batch(
        {"--user", "ADMIN", "--password-stdin", "--database", "\x1b[2J\nX", "--log", log_path()});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_THAT(r.err, HasSubstr("corvelmender: \"^[[2J^JX\" is not among the databases"));
    EXPECT_THAT(r.err, HasSubstr("STANDARD, ARCHIVE, E^[]0;X^G, LEGAL, NEW^JLINE; nothing"));

    // The fix of both: standard output, the progress, the end message and the log.
    r = batch({"--user", "ADMIN", "--password-stdin", "--database", "NEW\nLINE", "--database",
               "E\x1b]0;X\x07", "--log", log_path()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("\nNEW^JLINE: fixed, "));
    EXPECT_THAT(r.out, HasSubstr("E^[]0;X^G: fixed, "));
    const std::string log = read_file(log_path());
    EXPECT_THAT(log, HasSubstr("\tFixing NEW^JLINE Database\r\n"));
    EXPECT_THAT(log, HasSubstr("\tFix of E^[]0;X^G completed at "));
    for (const std::string& text : {r.out, r.err, log}) {
        EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
        EXPECT_EQ(text.find('\x07'), std::string::npos) << text;
        EXPECT_EQ(text.find("NEW\nLINE"), std::string::npos) << text;
    }
    // The dry run prints the names and codes the same way.
    r = batch({"--user", "ADMIN", "--password-stdin", "--database", "NEW\nLINE", "--dry-run"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(r.out.starts_with("NEW^JLINE\n")) << r.out;
}

// Standard output that cannot be written is a failure, not a success.
TEST_F(BatchTest, StandardOutputThatCannotBeWrittenEndsWith1) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--batch", "--user", "ADMIN", "--password-stdin", "--list"},
          std::vector<std::string>{"--help"}, std::vector<std::string>{"--version"}}) {
        std::vector<std::string> shell{"-c", "\"$0\" \"$@\" >/dev/full",
                                       bin_path("corvelmender").string()};
        shell.insert(shell.end(), args.begin(), args.end());
        const ProcessResult r = run("/bin/bash", shell, "demo\n");
        EXPECT_EQ(r.exit_code, 1) << args.back() << r.err;
        EXPECT_THAT(r.err, HasSubstr("corvelmender: standard output cannot be written: No space "
                                     "left on device\n"))
            << args.back();
    }
}

// Every database the list leaves out is named on standard error with the reason, with --list
// too; the list itself is as before.
TEST_F(BatchTest, EachDatabaseLeftOutOfTheListIsNamedWithTheReason) {
    const auto garbage = installation_.database_file("dbs/legal", "leg");
    std::filesystem::remove(garbage.string() + "-wal");
    std::filesystem::remove(garbage.string() + "-shm");
    std::ofstream(garbage, std::ios::binary | std::ios::trunc) << std::string(4096, 'x');
    installation_.remove_file("arch", "arc", "CONF");
    const ProcessResult r = batch({"--user", "ADMIN", "--password-stdin", "--list"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "STANDARD\n");
    EXPECT_THAT(r.err, HasSubstr("corvelmender: ARCHIVE is not listed: its CONF file cannot be "
                                 "opened (engine error 46)\n"));
    EXPECT_THAT(r.err, HasSubstr("corvelmender: LEGAL is not listed: its CONF file cannot be "
                                 "opened (engine error "));
    EXPECT_THAT(r.err, HasSubstr("corvelmender: OLD is not listed: its version is \"400A\", not "
                                 "\"500A\"\n"));
    EXPECT_THAT(r.err, HasSubstr("corvelmender: GONE is not listed: its directory and prefix "
                                 "cannot be selected (engine error 94)\n"));
}

// The program copied alone into an empty directory: no engine beside it and none named.
TEST_F(BatchTest, WithoutTheEngineTheRunEndsWith4AndHelpAndVersionStillWork) {
    const auto program = installation_.install_program("corvelmender");
    const Environment no_engine = {{"ZELIO_LIBRARY", std::nullopt},
                                   {"LD_LIBRARY_PATH", std::nullopt}};
    const ProcessResult r = run(
        program, {"--batch", "--user", "ADMIN", "--password-stdin", "--list"}, "demo\n", no_engine);
    EXPECT_EQ(r.exit_code, 4);
    EXPECT_THAT(r.err, HasSubstr("the record engine cannot be loaded"));
    EXPECT_THAT(r.err, HasSubstr("Can't connect to database server\n"));
    EXPECT_EQ(r.out, "");

    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--help"}, std::vector<std::string>{"--batch", "--help"}}) {
        const ProcessResult help = run(program, args, "", no_engine);
        EXPECT_EQ(help.exit_code, 0) << help.err;
        EXPECT_THAT(help.out, HasSubstr("corvelmender --batch --user ID"));
        EXPECT_THAT(help.out, HasSubstr("There is no --password"));
        EXPECT_EQ(help.err, "");
    }
    const ProcessResult version = run(program, {"--version"}, "", no_engine);
    EXPECT_EQ(version.exit_code, 0);
    EXPECT_TRUE(
        std::regex_match(version.out, std::regex("corvelmender [0-9]+\\.[0-9]+\\.[0-9]+\n")))
        << version.out;
}

struct UsageCase {
    std::vector<std::string> args;
    std::string input;
    std::string message;
};

TEST_F(BatchTest, UsageErrorsEndWith2) {
    const std::vector<UsageCase> cases = {
        {{}, "demo\n", "--user is missing"},
        {{"--user", "ADMIN", "--password-stdin"}, "demo\n", "say what to do"},
        {{"--user", "ADMIN", "--password-stdin", "--list", "--all"}, "demo\n", "give one of"},
        {{"--user", "ADMIN", "--all", "--password=demo"}, "", "there is no --password option"},
        {{"--user", "ADMIN", "--password-stdin", "--all", "LEGAL"},
         "demo\n",
         "unexpected argument"},
        // Standard input is a pipe here: no prompt is possible without --password-stdin.
        {{"--user", "ADMIN", "--all"}, "demo\n", "standard input is not a terminal"},
        // Asked for on standard input, and none there.
        {{"--user", "ADMIN", "--password-stdin", "--all"}, "", "no password on standard input"},
    };
    const auto before = database_bytes();
    for (const UsageCase& c : cases) {
        const ProcessResult r = batch(c.args, c.input);
        std::string line;
        for (const std::string& a : c.args) line += a + " ";
        EXPECT_EQ(r.exit_code, 2) << line << r.err;
        EXPECT_THAT(r.err, HasSubstr(c.message)) << line;
        EXPECT_THAT(r.err, Not(HasSubstr("--password=demo"))) << line;
        EXPECT_EQ(r.out, "") << line;
    }
    EXPECT_EQ(database_bytes(), before);
}

// Option values never reach the program's own command line: a log path under /tmp reads, upper
// case, as a /T switch, and must not start the trace. /T given as a switch does.
TEST_F(BatchTest, TraceSwitchesApplyAndOptionValuesNeverSwitchTheTraceOn) {
    const std::string tmp_log = "/tmp/corvel-batch-test-" + std::to_string(::getpid()) + ".log";
    ProcessResult r =
        batch({"--user", "ADMIN", "--password-stdin", "--all", "--dry-run", "--log", tmp_log});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_FALSE(std::filesystem::exists(installation_.trace_file()));

    r = batch({"--user", "ADMIN", "--password-stdin", "--list", "/T"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::vector<std::string> lines = installation_.trace_texts(8);
    // Main's trace start, with every level on as a bare /T asks.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "TRACE_Enable 00 := -1"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "LOGIN Load Start"), lines.end());
    EXPECT_NE(
        std::find(lines.begin(), lines.end(), "Terminating DORKBTN module ---------------------"),
        lines.end());

    // "/T/D" as the windows take it: the "/D" removed, so every level is on again.
    std::filesystem::remove(installation_.trace_file());
    r = batch({"--user", "ADMIN", "--password-stdin", "--list", "/T/D"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::vector<std::string> again = installation_.trace_texts(8);
    EXPECT_NE(std::find(again.begin(), again.end(), "TRACE_Enable 00 := -1"), again.end());
}

// The child waits for its password on a pipe while the test reads its command line in /proc.
TEST_F(BatchTest, ThePasswordIsNeverInTheTraceTheLogOrTheArguments) {
    const std::string secret = "Zq7Secret";

    int in[2];
    ASSERT_EQ(::pipe(in), 0);
    std::vector<std::string> args{bin_path("corvelmender").string(),
                                  "--batch",
                                  "--user",
                                  "KEEPER",
                                  "--password-stdin",
                                  "--all",
                                  "--log",
                                  log_path(),
                                  "/T"};
    std::vector<std::string> env_text;
    for (const auto& [name, value] : environment())
        if (value) env_text.push_back(name + "=" + *value);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::dup2(in[0], STDIN_FILENO);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        ::close(in[1]);
        for (const std::string& e : env_text) ::putenv(const_cast<char*>(e.c_str()));
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) ::unsetenv(name);
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(in[0]);
    // Once the program runs, its command line is final (exec sets the executable a moment
    // before the new arguments, so wait for both).
    const std::string proc = "/proc/" + std::to_string(pid);
    std::string cmdline;
    for (int i = 0; i < 1000; ++i) {
        std::error_code ec;
        if (std::filesystem::read_symlink(proc + "/exe", ec).filename() == "corvelmender") {
            cmdline = read_file(proc + "/cmdline");
            if (cmdline.find("--batch") != std::string::npos) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const std::string line = secret + "\n";
    EXPECT_EQ(::write(in[1], line.data(), line.size()), ssize_t(line.size()));
    ::close(in[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    ASSERT_THAT(cmdline, HasSubstr("KEEPER"));  // it was read
    const std::string trace = installation_.trace();
    const std::string log = read_file(log_path());
    // The trace ran through the login to the end, and the log holds the run.
    ASSERT_NE(trace.find("L1 user id: KEEPER"), std::string::npos);
    ASSERT_NE(trace.find("Terminating DORKBTN module"), std::string::npos);
    ASSERT_NE(log.find("Fixing STANDARD Database"), std::string::npos);
    for (const std::string& form : {secret, std::string("ZQ7SECRET"), std::string("zq7secret")}) {
        EXPECT_EQ(cmdline.find(form), std::string::npos) << "in the arguments: " << form;
        EXPECT_EQ(trace.find(form), std::string::npos) << "in the trace: " << form;
        EXPECT_EQ(log.find(form), std::string::npos) << "in the log: " << form;
    }
}

struct TerminalRun {
    bool started = false;  // a terminal could be had and the program started on it
    std::string seen;      // everything the terminal showed
    int exit_code = -1;
    bool asked = false;             // "Password: " appeared
    bool echo_off_to_type = false;  // the echo was off when the answer was typed
    bool echo_back = false;         // and on again afterwards, while the program went on
};

// Runs argv with standard input, output and error on a new terminal, types answer when the
// password prompt appears, and collects what the terminal shows until the program ends.
TerminalRun run_on_terminal(std::vector<std::string> argv, const Environment& env,
                            const std::string& answer) {
    std::vector<std::string> env_text;
    for (const auto& [name, value] : env)
        if (value) env_text.push_back(name + "=" + *value);
    TerminalRun run;
    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0) return run;
    run.started = true;
    if (pid == 0) {
        for (const auto& [name, value] : env)
            if (!value) ::unsetenv(name.c_str());
        for (const std::string& e : env_text) ::putenv(const_cast<char*>(e.c_str()));
        std::vector<char*> args;
        for (std::string& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    const auto echo_is = [master](bool on) {
        for (int i = 0; i < 500; ++i) {
            termios t{};
            if (::tcgetattr(master, &t) != 0) return false;
            if (bool(t.c_lflag & ECHO) == on) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    };
    for (;;) {
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, 60000) <= 0) break;
        char buffer[4096];
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0) break;  // EIO once the program has gone
        run.seen.append(buffer, std::size_t(n));
        if (!run.asked && run.seen.find("Password: ") != std::string::npos) {
            run.asked = true;
            // The prompt is written before the echo goes off: type only once it is off.
            run.echo_off_to_type = echo_is(false);
            const std::string line = answer + "\n";
            if (::write(master, line.data(), line.size()) != ssize_t(line.size())) break;
            run.echo_back = echo_is(true);
        }
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(master);
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

// On a terminal: the prompt, no echo of what is typed, the terminal's echo back afterwards, and
// a progress line redrawn in place.
TEST_F(BatchTest, OnATerminalThePasswordIsAskedWithoutEchoAndProgressIsDrawnInPlace) {
    const std::vector<std::string> argv{bin_path("corvelmender").string(),
                                        "--batch",
                                        "--user",
                                        "ADMIN",
                                        "--all",
                                        "--log",
                                        log_path()};
    // A wrong password shows that what was typed never appeared.
    const TerminalRun refused = run_on_terminal(argv, environment(), "Qx9pw");
    if (!refused.started) GTEST_SKIP() << "no pseudo-terminal to be had here";
    ASSERT_TRUE(refused.asked) << refused.seen;
    EXPECT_TRUE(refused.echo_off_to_type);
    EXPECT_EQ(refused.exit_code, 3) << refused.seen;
    EXPECT_THAT(refused.seen, Not(HasSubstr("Qx9pw")));
    EXPECT_THAT(refused.seen, HasSubstr("Maximum Number of Attempts Exceeded"));

    const TerminalRun fixed = run_on_terminal(argv, environment(), "demo");
    ASSERT_TRUE(fixed.asked) << fixed.seen;
    EXPECT_TRUE(fixed.echo_off_to_type);
    EXPECT_TRUE(fixed.echo_back) << "the terminal's echo was not put back";
    EXPECT_EQ(fixed.exit_code, 0) << fixed.seen;
    EXPECT_THAT(fixed.seen, Not(HasSubstr("demo\r\n")));
    // One line for the whole run, redrawn in place, with the databases done of all, and blanked
    // before the lines of standard output.
    EXPECT_THAT(fixed.seen, HasSubstr("\rFixing: 0/3 databases, "));
    EXPECT_THAT(fixed.seen, HasSubstr("\rFixing: 3/3 databases, "));
    EXPECT_THAT(fixed.seen, HasSubstr(" records examined, "));
    EXPECT_THAT(fixed.seen, HasSubstr("\r\x1b[KSTANDARD: fixed, "));
    expect_fixed(stored_codes(database("ARCHIVE")), database("ARCHIVE"));

    // --quiet keeps the terminal to the lines, as a pipe does.
    std::vector<std::string> quiet = argv;
    quiet.push_back("--quiet");
    const TerminalRun hushed = run_on_terminal(quiet, environment(), "demo");
    EXPECT_EQ(hushed.exit_code, 0) << hushed.seen;
    EXPECT_THAT(hushed.seen, HasSubstr("STANDARD: fixed, "));
    EXPECT_THAT(hushed.seen, Not(HasSubstr("Fixing: ")));
    EXPECT_THAT(hushed.seen, Not(HasSubstr("\x1b[K")));
}

}  // namespace
}  // namespace corvel::test

namespace corvel::test {
namespace {

// A CODE record that the fix rewrites: kind "S", calculation type "M", the given security, and a
// retention period that the fix blanks.
std::string qualifying_record(const std::string& code, const std::string& security) {
    std::string record(1536, ' ');
    record.replace(0, 1, "S");
    record.replace(1, code.size(), code);
    record.replace(11, 11, "Description");
    record.replace(336, 5, "M0007");
    record.replace(512, security.size(), security);
    return record;
}

// An installation of its own: ADMIN/"demo" and the database ALPHA with these CODE records.
void install_alpha(Installation& installation, const std::vector<std::string>& records) {
    installation.add_user("ADMIN", "demo")
        .add_database("ALPHA", "alpha", "alp")
        .add_records("alpha", "alp", "CODE", records)
        .build();
}

bool built(std::initializer_list<const char*> programs) {
    for (const char* program : programs)
        if (!std::filesystem::exists(bin_path(program))) return false;
    return true;
}

std::vector<std::string> alpha_codes(const Installation& installation) {
    return stored_records(installation.data_root() / "alpha", "alp", "CODE");
}

// A log on a disk that fills up during the walk: the run stops at the record in hand, says so,
// and ends with 1; the records rewritten are the ones the log names (and the one it names in
// the message, if any), the rest untouched.
TEST(BatchOwnInstallationTest, ALogOnAFullDiskStopsTheRunWith1) {
    if (!built({"corvelmender", "zelio", "libzelio32.so", "libzelipc32.so"}))
        GTEST_SKIP() << "the programs are not built";
    SmallFilesystem disk(4096);
    if (!disk.mounted()) GTEST_SKIP() << disk.why_not();
    // More codes than a group of rewrites holds, so that the walk goes on past the first group.
    std::vector<std::string> records;
    for (int i = 0; i < 2500; ++i)
        records.push_back(qualifying_record("A" + std::to_string(10000 + i), "000001"));
    Installation installation;
    install_alpha(installation, records);

    const auto log = disk / "fix.log";
    Environment env = installation.environment();
    env["DISPLAY"] = std::nullopt;
    const ProcessResult r =
        run_process({bin_path("corvelmender").string(), "--batch", "--user", "ADMIN",
                     "--password-stdin", "--database", "ALPHA", "--log", log.string()},
                    env, "demo\n");
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_THAT(r.err, HasSubstr("This database was not fixed: ALPHA\n\nThe fix log could not be "
                                 "written: No space left on device. The run stopped in ALPHA."));
    EXPECT_THAT(r.out, HasSubstr("ALPHA: not fixed"));

    // The log's codes are the first records rewritten; the rewrites beyond them are those its
    // last group committed after the log had failed. No record after that group is touched.
    const std::string bytes = read_file(log);
    EXPECT_TRUE(bytes.ends_with("\r\n"));
    const std::vector<std::string> logged = codes_in_log(bytes).codes["ALPHA"];
    const auto after = alpha_codes(installation);
    ASSERT_EQ(after.size(), records.size());
    std::size_t rewritten = 0;
    while (rewritten < after.size() && after[rewritten] != records[rewritten]) ++rewritten;
    ASSERT_GT(logged.size(), 10u);
    ASSERT_GE(rewritten, logged.size());
    ASSERT_LT(rewritten, records.size());
    for (std::size_t i = 0; i < logged.size(); ++i)
        EXPECT_EQ(logged[i], "A" + std::to_string(10000 + i));
    for (std::size_t i = rewritten; i < after.size(); ++i) EXPECT_EQ(after[i], records[i]) << i;
}

// Both front ends take the locale from the environment: under a German locale both write the
// German month into the log header and read "12,5" with a decimal comma, byte for byte alike.
TEST(BatchOwnInstallationTest, BothFrontEndsTakeTheLocaleFromTheEnvironment) {
    if (!built(
            {"corvelmender", "zelio", "libzelio32.so", "libzelipc32.so", "whole_program_driver"}))
        GTEST_SKIP() << "the programs are not built";
    if (!std::filesystem::exists("/usr/bin/localedef") ||
        !std::filesystem::exists("/usr/share/i18n/locales/de_DE"))
        GTEST_SKIP() << "needs localedef and the de_DE locale source (Debian's locales package)";
    TempDir locales;
    const ProcessResult made = run_process(
        {"/usr/bin/localedef", "-i", "de_DE", "-f", "UTF-8", (locales / "de_DE.UTF-8").string()});
    ASSERT_TRUE(std::filesystem::exists(locales / "de_DE.UTF-8" / "LC_TIME")) << made.err;

    const std::vector<std::string> records = {qualifying_record("DEC1", "12,5"),
                                              qualifying_record("DEC2", "7")};
    Installation windows, console;
    install_alpha(windows, records);
    install_alpha(console, records);
    const Environment german = {
        {"LOCPATH", locales.path().string()}, {"LC_ALL", "de_DE.UTF-8"}, {"LANG", std::nullopt}};

    Environment env = windows.environment();
    env.insert(german.begin(), german.end());
    env["QT_QPA_PLATFORM"] = "offscreen";
    const auto windows_log = windows.root() / "fix.log";
    const ProcessResult shown = run_process({bin_path("whole_program_driver").string()}, env,
                                            "ADMIN\ndemo\nALPHA\n" + windows_log.string() + "\n");
    ASSERT_EQ(shown.exit_code, 0) << shown.out << shown.err;

    env = console.environment();
    env.insert(german.begin(), german.end());
    env["DISPLAY"] = std::nullopt;
    const auto console_log = console.root() / "fix.log";
    const ProcessResult batch =
        run_process({bin_path("corvelmender").string(), "--batch", "--user", "ADMIN",
                     "--password-stdin", "--database", "ALPHA", "--log", console_log.string()},
                    env, "demo\n");
    ASSERT_EQ(batch.exit_code, 0) << batch.err;

    EXPECT_EQ(alpha_codes(console), alpha_codes(windows));
    EXPECT_EQ(alpha_codes(console)[0].substr(512, 6), "000012");
    EXPECT_EQ(alpha_codes(console)[1].substr(512, 6), "000007");

    // "Started at:     dd-Mon-yy hh:mm", the month in Windows-1252.
    const char* const german_months[] = {"Jan", "Feb", "M\xe4r", "Apr", "Mai", "Jun",
                                         "Jul", "Aug", "Sep",    "Okt", "Nov", "Dez"};
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    const auto month = [](const std::string& log) {
        const std::size_t at = log.find("Started at:     ");
        return at == std::string::npos ? std::string() : log.substr(at + 19, 3);
    };
    EXPECT_EQ(month(read_file(windows_log)), german_months[local.tm_mon]);
    EXPECT_EQ(month(read_file(console_log)), german_months[local.tm_mon]);
}

}  // namespace
}  // namespace corvel::test
