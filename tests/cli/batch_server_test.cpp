// The batch fix on an installation kept on a PostgreSQL server (the private server that ctest
// starts, $ZELIO_TEST_PG): the same result as on SQLite to the byte, and the failures a server
// adds: one that is down, a refused password, a connection dropped in the middle of a fix.
// Each test has a server database of its own.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <random>
#include <regex>
#include <thread>

#include "pg_test_server.h"
#include "tests/cli/batch_fixture.h"
#include "tests/cli/batch_server_database.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_hooks.h"

namespace corvel::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

const std::vector<std::string> kListed = {"STANDARD", "ARCHIVE", "LEGAL"};

// The installation of BatchTest on the server, in a server database of the test's own.
class BatchServerTest : public BatchTest {
  protected:
    void prepare(Installation& installation) override {
        server_database_.create(installation, "b");
        database_ = server_database_.name();
    }
    void TearDown() override { server_database_.drop(); }

    // A session on the test's server database.
    std::unique_ptr<pg_test::Admin> session() const {
        ::setenv("PGDATABASE", database_.c_str(), 1);
        auto admin = std::make_unique<pg_test::Admin>();
        ::setenv("PGDATABASE", "zelio", 1);
        EXPECT_TRUE(admin->ok());
        return admin;
    }
    // The schema of a database (directory, prefix), quoted.
    std::string schema_of(pg_test::Admin& admin, const BatchDatabase& db) const {
        std::vector<std::string> rows = admin.query(
            "SELECT schema::text FROM public.zelio_databases WHERE directory = $1 AND prefix = $2",
            {db.directory, db.prefix});
        EXPECT_EQ(rows.size(), 1u) << db.name;
        return rows.empty() ? "missing" : admin.identifier(rows[0]);
    }

    ServerDatabase server_database_;
    std::string database_;
};

// Every record of every file of every database, as `zelio dump` prints them, by database and
// file.
std::map<std::string, std::string> dumps(const Installation& installation,
                                         const std::vector<BatchDatabase>& databases) {
    std::map<std::string, std::string> out;
    for (const BatchDatabase& db : databases) {
        for (const std::string& line :
             lines_of(installation.zelio({"files", db.directory, db.prefix}))) {
            const std::string table = line.substr(0, line.find(' '));
            out[db.name + " " + table] =
                installation.zelio({"dump", db.directory, db.prefix, table});
        }
    }
    return out;
}

TEST_F(BatchServerTest, TheFixLeavesTheBytesAndTheLogThatItLeavesOnSqlite) {
    Installation on_sqlite;
    std::vector<BatchDatabase> same;
    on_sqlite.set_variable("ZELIO_STORAGE", "sqlite");
    add_batch_databases(on_sqlite, &same);
    on_sqlite.build();

    const ProcessResult server =
        batch({"--user", "ADMIN", "--password-stdin", "--all", "--log", log_path()});
    ASSERT_EQ(server.exit_code, 0) << server.out << server.err;
    Environment sqlite_env = on_sqlite.environment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        sqlite_env[name] = std::nullopt;
    const std::string sqlite_log = (on_sqlite.root() / "fix.log").string();
    const ProcessResult sqlite =
        run_process({bin_path("corvelmender").string(), "--batch", "--user", "ADMIN",
                     "--password-stdin", "--all", "--log", sqlite_log},
                    sqlite_env, "demo\n");
    ASSERT_EQ(sqlite.exit_code, 0) << sqlite.out << sqlite.err;

    const auto fixed = dumps(installation_, databases_);
    EXPECT_EQ(fixed, dumps(on_sqlite, same));
    EXPECT_EQ(fixed.count("STANDARD CODE"), 1u);
    const std::string server_log = read_file(log_path());
    EXPECT_THAT(server_log, HasSubstr("\tFix of LEGAL completed at "));
    EXPECT_EQ(comparable_output(server_log, installation_),
              comparable_output(read_file(sqlite_log), on_sqlite));
    EXPECT_EQ(comparable_output(server.out, installation_),
              comparable_output(sqlite.out, on_sqlite));
    EXPECT_EQ(server.err, sqlite.err);
    // The history on the server holds one session per database, the one its line names.
    const LoggedCodes logged = codes_in_log(server_log);
    for (const std::string& name : kListed) {
        const std::vector<ListedSession> sessions = listed_sessions(installation_, database(name));
        ASSERT_EQ(sessions.size(), 1u) << name;
        EXPECT_EQ(session_on_line(server.out, name), sessions[0].id) << name << "\n" << server.out;
        EXPECT_EQ(sessions[0].rewrites, std::to_string(logged.codes.at(name).size())) << name;
    }
}

// The bytes that encode(..., 'hex') gave.
std::string unhex(const std::string& hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

// Twenty SIGKILLs at random points of `--all` runs on the server, each run starting from what the
// one before left: after each, every record is whole, every line of the killed run's log names a
// rewrite in the database, and the history holds every rewrite in the database, also those whose
// lines the kill cut off; a run to the end then leaves what a run never killed leaves.
TEST_F(BatchServerTest, AnAllRunKilledTwentyTimesAtRandomPointsEndsAsAnUninterruptedRun) {
    std::unique_ptr<pg_test::Admin> admin = session();
    auto state_of = [&](const BatchDatabase& db) {
        StoredState state;
        const std::string schema = schema_of(*admin, db);
        for (const std::string& hex : admin->query("SELECT encode(record, 'hex') FROM " + schema +
                                                   ".\"CODE\" ORDER BY key")) {
            state.codes.push_back(unhex(hex));
            state.codes.back().resize(1536, ' ');
        }
        // A database that has seen no rewrite yet may have no history tables.
        const std::string history = schema + ".zelio_history_rewrites";
        if (admin->query("SELECT to_regclass($1) IS NOT NULL", {history}) ==
            std::vector<std::string>{"t"}) {
            for (const std::string& row :
                 admin->query("SELECT encode(key, 'hex') || ':' || encode(record_after, 'hex') "
                              "FROM " +
                              history + " WHERE code = 'CODE' ORDER BY session, seq")) {
                const std::size_t colon = row.find(':');
                std::string after = unhex(row.substr(colon + 1));
                after.resize(1536, ' ');
                state.history.emplace_back(unhex(row.substr(0, colon)), after);
            }
        }
        return state;
    };

    std::random_device device;
    const unsigned seed = device();
    std::mt19937 random(seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    int total_codes = 0;
    for (const std::string& name : kListed)
        total_codes += static_cast<int>(
            std::count_if(database(name).codes.begin(), database(name).codes.end(), qualifies));

    int kills = 0;
    int attempts = 0;
    for (; kills < 20 && attempts < 200; ++attempts) {
        std::filesystem::remove(log_path());
        BackgroundBatch run({"--user", "ADMIN", "--password-stdin", "--all", "--log", log_path()},
                            environment());
        const int wanted = std::uniform_int_distribution<int>(0, total_codes - 1)(random);
        while (run.running() && codes_logged(log_path()) < wanted)
            std::this_thread::sleep_for(200us);
        std::this_thread::sleep_for(
            std::chrono::microseconds(std::uniform_int_distribution<int>(0, 5000)(random)));
        run.kill_hard();
        if (run.wait() == 128 + SIGKILL) ++kills;
        expect_consistent_after_kill(databases_, log_path(), state_of);
        if (HasFailure()) return;
    }
    EXPECT_EQ(kills, 20) << "the runs ended before they could be killed";

    const ProcessResult finish =
        batch({"--user", "ADMIN", "--password-stdin", "--all", "--log", log_path()});
    ASSERT_EQ(finish.exit_code, 0) << finish.out << finish.err;
    EXPECT_EQ(expect_consistent_after_kill(databases_, log_path(), state_of), total_codes);
    for (const BatchDatabase& db : databases_) {
        std::vector<std::string> expected;
        for (const std::string& r : db.codes)
            expected.push_back(db.listed && qualifies(r) ? fixed_record(r) : r);
        std::sort(expected.begin(), expected.end());
        std::vector<std::string> stored = state_of(db).codes;
        std::sort(stored.begin(), stored.end());
        EXPECT_EQ(stored, expected) << db.name;
    }
}

// The batch says that the standard database cannot be opened, with the engine's code, and ends
// with 4; the engine's trace names the server and why it cannot be reached.
TEST_F(BatchServerTest, AServerThatIsDownEndsTheRunWith4AndTheTraceNamesIt) {
    TempDir nowhere;  // no server has its socket here
    const ProcessResult r = batch({"--user", "ADMIN", "--password-stdin", "--all", "/T"}, "demo\n",
                                  {{"PGHOST", nowhere.path().string()}});
    EXPECT_EQ(r.exit_code, 4) << r.out << r.err;
    EXPECT_EQ(r.out, "");
    // The selection of the standard database already fails (59, traced); the open that follows
    // finds no database selected.
    EXPECT_EQ(r.err,
              "Can't open the standard database; the engine's trace (/T) tells why. Err = 94\n");
    const std::string trace = installation_.trace();
    EXPECT_THAT(trace, HasSubstr("the database server cannot be reached"));
    EXPECT_THAT(trace, HasSubstr(nowhere.path().string() + "/.s.PGSQL.")) << trace;
}

TEST_F(BatchServerTest, AWrongPasswordIsRefusedAndShownNowhere) {
    {
        std::unique_ptr<pg_test::Admin> admin = session();
        admin->query("SELECT pg_advisory_lock(1)");
        admin->query(
            "DO $$BEGIN IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'zelio_password') "
            "THEN CREATE ROLE zelio_password LOGIN PASSWORD 'the-right-one'; END IF; END$$");
        admin->query("SELECT pg_advisory_unlock(1)");
    }
    const std::string wrong = "Wr0ng-pa55word-" + std::to_string(::getpid());
    TempDir home;
    const std::filesystem::path passfile = home.path() / "pgpass";
    { std::ofstream(passfile) << "*:*:*:zelio_password:" << wrong << "\n"; }
    std::filesystem::permissions(
        passfile, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    for (const Environment& how :
         {Environment{{"PGPASSWORD", wrong}}, Environment{{"PGPASSFILE", passfile.string()}}}) {
        Environment env = how;
        env["PGUSER"] = "zelio_password";
        const ProcessResult r =
            batch({"--user", "ADMIN", "--password-stdin", "--all", "--log", log_path(), "/T"},
                  "demo\n", env);
        EXPECT_EQ(r.exit_code, 4) << r.out << r.err;
        EXPECT_THAT(installation_.trace(), HasSubstr("password authentication failed"));
        for (const std::string& where :
             {r.out, r.err, installation_.trace(), read_file(log_path())}) {
            EXPECT_THAT(where, Not(HasSubstr(wrong)));
        }
    }
}

// The engine's answers to a database on the server that was changed behind its back: a file
// whose table has lost a column, a file whose table is gone.
TEST_F(BatchServerTest, ABrokenFileOnTheServerEndsTheRunWith1AndIsNamed) {
    {
        std::unique_ptr<pg_test::Admin> admin = session();
        admin->query("ALTER TABLE " + schema_of(*admin, database("ARCHIVE")) +
                     ".\"CODE\" DROP COLUMN record");
        admin->query("DROP TABLE " + schema_of(*admin, database("LEGAL")) + ".\"CODE\"");
    }
    const ProcessResult r =
        batch({"--user", "ADMIN", "--password-stdin", "--all", "--log", log_path(), "/T"});
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("STANDARD: fixed"));
    EXPECT_THAT(r.out, HasSubstr("ARCHIVE: not fixed (see the fix log)"));
    EXPECT_THAT(r.out, HasSubstr("LEGAL: not fixed (see the fix log)"));
    const std::string log = read_file(log_path());
    EXPECT_THAT(log, HasSubstr("\tCould not open the CODE file of LEGAL"));
    EXPECT_THAT(log, Not(HasSubstr("\tFix of ARCHIVE completed at ")));
    EXPECT_THAT(installation_.trace(), HasSubstr("lacks its bytea column key or record"));
}

// A connection that the server drops while a fix runs: the run ends with 1 and logs it, the
// database is not marked fixed, and the next run connects afresh and completes it.
TEST_F(BatchServerTest, AConnectionDroppedInTheMiddleOfAFixFailsItAndTheNextRunCompletesIt) {
    const BatchDatabase& standard = database("STANDARD");
    {
        // More codes in STANDARD, so that the fix takes a while.
        std::string input;
        for (int i = 0; i < 6000; ++i) input += mixed_code_record("big", i) + "\n";
        const ProcessResult load = run_process(
            {bin_path("zelio").string(), "load", standard.directory, standard.prefix, "CODE"},
            installation_.environment(), input);
        ASSERT_EQ(load.exit_code, 0) << load.err;
    }
    std::unique_ptr<pg_test::Admin> admin = session();
    // A loaded record runs to its field at 600; a fixed one ends with the last kept field at 518.
    const std::string count_fixed = "SELECT count(*) FROM " + schema_of(*admin, standard) +
                                    ".\"CODE\" WHERE length(record) < 600";

    ProcessResult first;
    std::thread runner([&] {
        first = batch({"--user", "ADMIN", "--password-stdin", "--all", "--log", log_path()});
    });
    bool dropped = false;
    for (int i = 0; i < 6000 && !dropped; ++i) {
        std::this_thread::sleep_for(5ms);
        const std::vector<std::string> fixed = admin->query(count_fixed);
        if (!fixed.empty() && std::stoi(fixed[0]) >= 20) {
            admin->query(
                "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = "
                "current_database() AND pid <> pg_backend_pid()");
            dropped = true;
        }
    }
    runner.join();
    ASSERT_TRUE(dropped) << "the fix never got going: " << first.out << first.err;
    EXPECT_EQ(first.exit_code, 1) << first.out << first.err;
    EXPECT_THAT(first.out, HasSubstr("STANDARD: not fixed (see the fix log)"));
    const std::string log = read_file(log_path());
    EXPECT_THAT(log, HasSubstr("\tFix of STANDARD not completed at "));
    EXPECT_THAT(log, HasSubstr("\tCould not "));
    const int after_first = std::stoi(admin->query(count_fixed).at(0));
    const int qualifying =
        int(std::count_if(standard.codes.begin(), standard.codes.end(), qualifies)) + [] {
            int n = 0;
            for (int i = 0; i < 6000; ++i) n += qualifies(mixed_code_record("big", i));
            return n;
        }();
    EXPECT_LT(after_first, qualifying) << "the drop came before the end of the walk";

    const ProcessResult again =
        batch({"--user", "ADMIN", "--password-stdin", "--all", "--log", log_path("again.log")});
    EXPECT_EQ(again.exit_code, 0) << again.out << again.err;
    EXPECT_THAT(read_file(log_path("again.log")), HasSubstr("\tFix of STANDARD completed at "));
    EXPECT_EQ(std::stoi(admin->query(count_fixed).at(0)), qualifying);
}

// The session problems of a shared installation: the hold of file 30 and the session that keeps
// it, one server error among many records, a lost answer to a commit, refusals.
class BatchSessionTest : public BatchServerTest {
  protected:
    // `count` more qualifying-and-not codes in the database `name`, so that its fix takes a
    // while.
    void load_more(const std::string& name, int count) {
        const BatchDatabase& db = database(name);
        std::string input;
        for (int i = 0; i < count; ++i) input += mixed_code_record("big", i) + "\n";
        const ProcessResult load =
            run_process({bin_path("zelio").string(), "load", db.directory, db.prefix, "CODE"},
                        installation_.environment(), input);
        ASSERT_EQ(load.exit_code, 0) << load.err;
        for (int i = 0; i < count; ++i) more_qualifying_ += qualifies(mixed_code_record("big", i));
    }
    // The number of fixed records in `name`'s CODE file: a loaded record runs to its field at
    // 600, a fixed one ends with the last kept field at 518.
    int fixed_in(pg_test::Admin& admin, const std::string& name) {
        const std::vector<std::string> n =
            admin.query("SELECT count(*) FROM " + schema_of(admin, database(name)) +
                        ".\"CODE\" WHERE length(record) < 600");
        return n.empty() ? -1 : std::stoi(n[0]);
    }
    int qualifying_in(const std::string& name) const {
        const BatchDatabase& db = database(name);
        return int(std::count_if(db.codes.begin(), db.codes.end(), qualifies)) + more_qualifying_;
    }
    std::vector<std::string> run_args() const {
        return {"--user", "ADMIN", "--password-stdin", "--all", "--log", log_path(), "/T"};
    }

    int more_qualifying_ = 0;
};

size_t count_of(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// The server session that keeps the hold of file 30 is ended while another database is fixed:
// the run rewrites nothing more, says why on the screen and in the log, names the database it
// never started, and ends with 1.
TEST_F(BatchSessionTest, TheHoldsSessionEndedMidFixStopsTheRunWith1) {
    load_more("ARCHIVE", 6000);
    std::unique_ptr<pg_test::Admin> admin = session();
    ProcessResult first;
    std::thread runner([&] { first = batch(run_args()); });
    int at_end_of_hold = -1;
    for (int i = 0; i < 6000 && at_end_of_hold < 0; ++i) {
        std::this_thread::sleep_for(5ms);
        if (fixed_in(*admin, "ARCHIVE") >= 20) {
            // The first session to hold something exclusively (a two-number advisory lock):
            // the standard database's, with file 30. The walk's own session, which holds
            // ARCHIVE for the fix, came later.
            const std::vector<std::string> holder = admin->query(
                "SELECT l.pid FROM pg_locks l JOIN pg_stat_activity a ON a.pid = l.pid WHERE "
                "l.locktype = 'advisory' AND l.objsubid = 2 AND l.mode = 'ExclusiveLock' AND "
                "l.database = (SELECT oid FROM pg_database WHERE datname = current_database()) "
                "ORDER BY a.backend_start LIMIT 1");
            const bool ended = holder.size() == 1 &&
                               admin->query("SELECT pg_terminate_backend($1::int)", holder) ==
                                   std::vector<std::string>{"t"};
            // The server only asks the process to end: count from when it has gone.
            for (int j = 0; ended && j < 1000; ++j) {
                if (admin->query("SELECT count(*) FROM pg_stat_activity WHERE pid = $1::int",
                                 holder) == std::vector<std::string>{"0"})
                    break;
                std::this_thread::sleep_for(5ms);
            }
            at_end_of_hold = fixed_in(*admin, "ARCHIVE");
            if (!ended) {
                runner.join();
                FAIL() << "no session holding file 30 was ended";
            }
        }
    }
    runner.join();
    ASSERT_GE(at_end_of_hold, 0) << "the fix never got going: " << first.out << first.err;
    EXPECT_EQ(first.exit_code, 1) << first.out << first.err;
    // At most the rewrite already sent when the session ended: the open commit group is not
    // committed once the hold is gone.
    EXPECT_LE(fixed_in(*admin, "ARCHIVE") - at_end_of_hold, 1);
    EXPECT_LT(fixed_in(*admin, "ARCHIVE"), qualifying_in("ARCHIVE"));
    EXPECT_THAT(first.out, HasSubstr("STANDARD: fixed"));
    EXPECT_THAT(first.out, HasSubstr("ARCHIVE: not fixed (see the fix log)"));
    EXPECT_THAT(first.out, HasSubstr("LEGAL: not fixed (see the fix log)"));
    EXPECT_THAT(first.err, HasSubstr("The run stopped: The exclusive hold of the standard "
                                     "database ended with its database server session"));
    const std::string log = read_file(log_path());
    EXPECT_THAT(log, HasSubstr("retention code: error 71"));
    // The rewrite refused, and those of its commit group, none of them committed.
    EXPECT_GE(count_of(log, "\t\tCould not rewrite "), 1u) << log;
    EXPECT_EQ(count_of(log, "\t\tCould not rewrite "), count_of(log, "retention code: error 71"))
        << log;
    EXPECT_THAT(log, HasSubstr("\tThe exclusive hold of the standard database ended with its "
                               "database server session, so another workstation may now work in "
                               "the databases; no further record is rewritten: error 71"));
    EXPECT_THAT(log, HasSubstr("\tFix of ARCHIVE not completed at "));
    EXPECT_THAT(log, HasSubstr("\tLEGAL Database not started: The exclusive hold"));
    EXPECT_THAT(log, Not(HasSubstr("\tFixing LEGAL Database")));
    EXPECT_THAT(installation_.trace(), HasSubstr("has ended; no rewrite goes on under its holds"));
}

// A role whose sessions end after 2 s idle: the hold's session, idle while another database is
// walked, stays; a second workstation is refused all the while, and the first completes.
TEST_F(BatchSessionTest, AnIdleTimeoutOnTheRoleNeitherEndsTheHoldNorLetsASecondRunIn) {
    // Enough codes that ARCHIVE's walk outlasts the idle timeout on a quiet machine too.
    load_more("ARCHIVE", 30000);
    std::unique_ptr<pg_test::Admin> admin = session();
    admin->query("ALTER ROLE zelio IN DATABASE " + admin->identifier(database_) +
                 " SET idle_session_timeout = '2s'");
    ProcessResult first;
    std::atomic<bool> done{false};
    std::thread runner([&] {
        // Each rewrite its own commit: the fix of ARCHIVE then outlasts the idle timeout.
        first = batch(run_args(), "demo\n", {{"ZELIO_GROUP", "1"}});
        done = true;
    });
    // From the first rewrite in ARCHIVE on, the hold's session (the standard database's) is idle.
    while (!done && fixed_in(*admin, "ARCHIVE") == 0) std::this_thread::sleep_for(5ms);
    const auto archive_began = std::chrono::steady_clock::now();
    int refused = 0;
    bool let_in = false;
    std::string second_said;
    while (!done) {
        const ProcessResult second =
            batch({"--user", "ADMIN", "--password-stdin", "--list"}, "demo\n");
        if (done) break;  // it may have begun after the first had finished
        if (second.exit_code == 3) {
            ++refused;
        } else {
            let_in = true;
            second_said = second.out + second.err;
        }
        std::this_thread::sleep_for(200ms);
    }
    runner.join();
    const auto idle = std::chrono::steady_clock::now() - archive_began;
    EXPECT_EQ(first.exit_code, 0) << first.out << first.err;
    EXPECT_FALSE(let_in) << second_said;
    EXPECT_GT(refused, 0);
    if (idle < 3s) ADD_FAILURE() << "ARCHIVE was fixed before the idle timeout could strike";
    EXPECT_EQ(fixed_in(*admin, "ARCHIVE"), qualifying_in("ARCHIVE"));
}

// One record locked by another client for longer than the engine waits: only that record is
// reported; every other one is rewritten, those of its commit group too, wherever it stands
// among the database's codes to fix (the parameter: first, amid them, last).
class RowLockTest : public BatchSessionTest, public ::testing::WithParamInterface<int> {};

TEST_P(RowLockTest, ARowLockedByAnotherClientFailsOnlyThatRecord) {
    const BatchDatabase& archive = database("ARCHIVE");
    std::vector<std::string> qualifying;
    for (const std::string& record : archive.codes)
        if (qualifies(record)) qualifying.push_back(record);
    ASSERT_GE(qualifying.size(), 3u);
    // In the walk's order: by key, byte by byte.
    std::sort(qualifying.begin(), qualifying.end(), [](const std::string& a, const std::string& b) {
        return a.substr(0, 11) < b.substr(0, 11);
    });
    const size_t at = GetParam() == 0   ? 0
                      : GetParam() == 1 ? qualifying.size() / 2
                                        : qualifying.size() - 1;
    const std::string& locked_record = qualifying[at];
    std::unique_ptr<pg_test::Admin> admin = session();
    // What the role says is overridden by the engine's own bound.
    admin->query("ALTER ROLE zelio IN DATABASE " + admin->identifier(database_) +
                 " SET lock_timeout = '1s'");
    std::unique_ptr<pg_test::Admin> stranger = session();
    stranger->query("BEGIN");
    EXPECT_EQ(stranger
                  ->query("SELECT key FROM " + schema_of(*stranger, archive) +
                              ".\"CODE\" WHERE key = decode($1, 'hex') FOR UPDATE",
                          {pg_test::bytea_hex(locked_record.substr(0, 11)).substr(2)})
                  .size(),
              1u);
    const ProcessResult r = batch(run_args());
    stranger->query("ROLLBACK");
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    const std::string log = read_file(log_path());
    EXPECT_EQ(count_of(log, "\t\tCould not rewrite "), 1u) << log;
    EXPECT_THAT(log, HasSubstr("\t\tCould not rewrite " + code_of(locked_record) +
                               " retention code: error 90"));
    EXPECT_EQ(fixed_in(*admin, "ARCHIVE"), qualifying_in("ARCHIVE") - 1);
    EXPECT_THAT(log, HasSubstr("\tFix of STANDARD completed at "));
    EXPECT_THAT(log, HasSubstr("\tFix of LEGAL completed at "));
    EXPECT_THAT(installation_.trace(), HasSubstr("SQLSTATE 55P03"));
    EXPECT_THAT(installation_.trace(), Not(HasSubstr("42P05")));
}

INSTANTIATE_TEST_SUITE_P(FirstAmidLast, RowLockTest, ::testing::Values(0, 1, 2));

// A server that accepts no writes: each record is reported once, with the server's reason in
// the trace, and no failure breeds another.
TEST_F(BatchSessionTest, AReadOnlyServerFailsEachRewriteOnceAndNothingElse) {
    {
        std::unique_ptr<pg_test::Admin> admin = session();
        admin->query("ALTER DATABASE " + admin->identifier(database_) +
                     " SET default_transaction_read_only = on");
    }
    const ProcessResult r = batch(run_args());
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    const std::string log = read_file(log_path());
    size_t qualifying = 0;
    for (const std::string& name : kListed) qualifying += qualifying_in(name);
    EXPECT_EQ(count_of(log, "\t\tCould not rewrite "), qualifying) << log;
    EXPECT_EQ(count_of(log, "\t\tFixing "), 0u) << log;
    const std::string trace = installation_.trace();
    EXPECT_THAT(trace, HasSubstr("SQLSTATE 25006"));
    EXPECT_THAT(trace, Not(HasSubstr("42P05")));
}

// The connection is lost after a rewrite is sent and before its answer comes: the engine asks
// a new session whether it was committed, and the log says what the server holds. Each rewrite
// its own commit here; the same in commit groups below.
TEST_F(BatchSessionTest, ALostAnswerToACommitIsFoundOutAndLoggedAsItIs) {
    SKIP_WITHOUT_TEST_HOOK("ZELIO_TEST_DROP_AFTER_REWRITES");
    const ProcessResult r = batch(run_args(), "demo\n",
                                  {{"ZELIO_TEST_DROP_AFTER_REWRITES", "2"}, {"ZELIO_GROUP", "1"}});
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    const std::string log = read_file(log_path());
    const LoggedCodes logged = codes_in_log(log);
    // The second rewrite was committed, so it is logged; the walk cannot go on without its
    // session.
    ASSERT_EQ(logged.codes.count("STANDARD"), 1u) << log;
    EXPECT_EQ(logged.codes.at("STANDARD").size(), 2u) << log;
    EXPECT_THAT(log, HasSubstr("\tCould not read the CODE file of STANDARD after retention code"));
    const std::vector<ListedSession> sessions =
        listed_sessions(installation_, database("STANDARD"));
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0].rewrites, "2");
    std::unique_ptr<pg_test::Admin> admin = session();
    EXPECT_EQ(fixed_in(*admin, "STANDARD"), 2);
    const std::string trace = installation_.trace();
    std::string errors;
    for (const std::string& line : lines_of(trace))
        if (line.find(" L0 ") != std::string::npos) errors += line + "\n";
    EXPECT_THAT(errors, HasSubstr("a new session finds it committed"));
}

// In commit groups the connection lost in the middle of a group loses the group whole: the log
// names as fixed exactly the rewrites the server holds (and its history counts), and every
// other code of the lost group as not rewritten.
TEST_F(BatchSessionTest, AConnectionLostInTheMiddleOfAGroupLogsWhatTheServerHolds) {
    SKIP_WITHOUT_TEST_HOOK("ZELIO_TEST_DROP_AFTER_REWRITES");
    const ProcessResult r = batch(run_args(), "demo\n", {{"ZELIO_TEST_DROP_AFTER_REWRITES", "2"}});
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    const std::string log = read_file(log_path());
    const LoggedCodes logged = codes_in_log(log);
    const size_t fixed_logged =
        logged.codes.count("STANDARD") != 0 ? logged.codes.at("STANDARD").size() : 0;
    EXPECT_THAT(log, HasSubstr("\t\tCould not rewrite "));
    EXPECT_THAT(log, Not(HasSubstr("Fix of STANDARD completed")));
    std::unique_ptr<pg_test::Admin> admin = session();
    EXPECT_EQ(fixed_in(*admin, "STANDARD"), static_cast<int>(fixed_logged)) << log;
    const std::vector<ListedSession> sessions =
        listed_sessions(installation_, database("STANDARD"));
    if (fixed_logged == 0) {
        EXPECT_TRUE(sessions.empty());
    } else {
        ASSERT_EQ(sessions.size(), 1u);
        EXPECT_EQ(sessions[0].rewrites, std::to_string(fixed_logged));
    }
}

// Each refusal of the server at the start has its own message, with the server's reason, on
// standard error; none of them is "no database" (94).
TEST_F(BatchSessionTest, EachRefusalHasItsOwnMessageWithTheServersReason) {
    {
        std::unique_ptr<pg_test::Admin> admin = session();
        admin->query(
            "DO $$BEGIN IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'zelio_limited') "
            "THEN CREATE ROLE zelio_limited LOGIN; END IF; END$$");
        admin->query("ALTER ROLE zelio_limited CONNECTION LIMIT 0");
    }
    const struct {
        std::string user;
        std::string message;
        std::string reason;
    } cases[] = {
        {"zelio_nobody_here", "The database server refused the login", "does not exist"},
        {"zelio_limited", "The database server has no room for another session",
         "too many connections for role"},
    };
    for (const auto& c : cases) {
        const ProcessResult r = batch(run_args(), "demo\n", {{"PGUSER", c.user}});
        EXPECT_EQ(r.exit_code, 4) << r.out << r.err;
        EXPECT_THAT(r.err, HasSubstr(c.message)) << r.err;
        EXPECT_THAT(r.err, HasSubstr(c.reason)) << r.err;
        EXPECT_THAT(r.err, Not(HasSubstr("Err = 94")));
        EXPECT_THAT(installation_.trace(), HasSubstr(c.reason));
    }
    // A role that may not connect to the database at all.
    std::unique_ptr<pg_test::Admin> admin = session();
    admin->query("ALTER ROLE zelio_limited CONNECTION LIMIT -1");
    admin->query("REVOKE CONNECT ON DATABASE " + admin->identifier(database_) + " FROM PUBLIC");
    const ProcessResult r = batch(run_args(), "demo\n", {{"PGUSER", "zelio_limited"}});
    EXPECT_EQ(r.exit_code, 4) << r.out << r.err;
    EXPECT_THAT(r.err, HasSubstr("The database server denies this role a right it needs: "));
    EXPECT_THAT(r.err, HasSubstr("permission denied for database"));
    EXPECT_THAT(r.err, HasSubstr("Err = 74"));
}

}  // namespace
}  // namespace corvel::test
