// `corvelmender --batch --jobs N` on both storages: many databases fixed at once leave the log,
// the output, the exit status, the databases and their history exactly as one job does; a
// database held by another program fails alone; SIGTERM in the middle finishes the databases
// in hand and names the others.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <thread>

#include "pg_test_server.h"
#include "tests/cli/batch_fixture.h"
#include "tests/cli/batch_server_database.h"
#include "tests/support/test_hooks.h"

namespace corvel::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

enum class Storage { kSqlite, kPostgresql };

// The databases listed in the installation of these tests, in list order. J1 is the largest, so
// that the databases after it end first and wait for it.
const std::vector<std::string> kListed = {"STANDARD", "ARCHIVE", "J1", "J2",
                                          "J3",       "J4",      "J5", "LEGAL"};

// Five more databases beside those of BatchTest.
void add_more_databases(Installation& installation, std::vector<BatchDatabase>* databases) {
    int count = 1500;
    for (int j = 1; j <= 5; ++j) {
        const std::string n = std::to_string(j);
        BatchDatabase db{"J" + n, "jobs/j" + n, "j" + n, "500A", true, {}};
        for (int i = 0; i < count; ++i) db.codes.push_back(mixed_code_record(db.prefix, i));
        count = 60 + 25 * j;
        installation.add_database(db.name, db.directory, db.prefix, db.version);
        installation.add_records(db.directory, db.prefix, "CODE", db.codes);
        databases->push_back(std::move(db));
    }
}

class BatchJobsTest : public BatchTest, public ::testing::WithParamInterface<Storage> {
  protected:
    void prepare(Installation& installation) override {
        if (GetParam() == Storage::kPostgresql) server_database_.create(installation, "j");
        if (IsSkipped() || HasFatalFailure()) return;
        add_more_databases(installation, &more_);
    }
    void SetUp() override {
        BatchTest::SetUp();
        databases_.insert(databases_.end(), more_.begin(), more_.end());
    }
    void TearDown() override {
        twin_database_.drop();
        server_database_.drop();
    }

    // A second installation with the same contents, on the same storage.
    std::unique_ptr<Installation> twin() {
        auto made = std::make_unique<Installation>();
        if (GetParam() == Storage::kPostgresql) twin_database_.create(*made, "t");
        std::vector<BatchDatabase> same;
        add_more_databases(*made, &same);
        add_batch_databases(*made, &same);
        made->build();
        return made;
    }

    ProcessResult fix_all(const Installation& installation, const std::string& log,
                          const std::string& jobs) const {
        Environment env = installation.environment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env[name] = std::nullopt;
        return run_process({bin_path("corvelmender").string(), "--batch", "--user", "ADMIN",
                            "--password-stdin", "--all", "--log", log, "--jobs", jobs},
                           env, "demo\n");
    }

    std::string dump(const Installation& installation, const BatchDatabase& db) const {
        return installation.zelio({"dump", db.directory, db.prefix, "CODE"});
    }

    std::vector<BatchDatabase> more_;
    ServerDatabase server_database_;
    ServerDatabase twin_database_;
};

INSTANTIATE_TEST_SUITE_P(Storages, BatchJobsTest,
                         ::testing::Values(Storage::kSqlite, Storage::kPostgresql),
                         [](const ::testing::TestParamInfo<Storage>& case_info) {
                             return case_info.param == Storage::kSqlite ? "sqlite" : "postgresql";
                         });

TEST_P(BatchJobsTest, FourJobsLeaveWhatOneJobLeaves) {
    const std::unique_ptr<Installation> one = twin();
    const std::string one_log = (one->root() / "fix.log").string();
    const ProcessResult by_one = fix_all(*one, one_log, "1");
    const ProcessResult by_four = fix_all(installation_, log_path(), "4");
    ASSERT_EQ(by_one.exit_code, 0) << by_one.out << by_one.err;
    EXPECT_EQ(by_four.exit_code, 0) << by_four.out << by_four.err;

    const std::string log = read_file(log_path());
    EXPECT_EQ(comparable_output(log, installation_), comparable_output(read_file(one_log), *one));
    EXPECT_EQ(comparable_output(by_four.out, installation_), comparable_output(by_one.out, *one));
    EXPECT_EQ(by_four.err, by_one.err);
    // Standard error is no terminal: no progress line.
    EXPECT_THAT(by_four.err, Not(HasSubstr("Fixing")));
    EXPECT_THAT(by_four.err, Not(HasSubstr("\r")));

    const LoggedCodes logged = codes_in_log(log);
    EXPECT_EQ(logged.order, kListed);
    for (const std::string& name : kListed) {
        const BatchDatabase& db = database(name);
        EXPECT_EQ(dump(installation_, db), dump(*one, db)) << name;
        // One history session per database, the one its line names, with every rewrite.
        const std::vector<ListedSession> sessions = listed_sessions(installation_, db);
        ASSERT_EQ(sessions.size(), 1u) << name;
        EXPECT_EQ(session_on_line(by_four.out, name), sessions[0].id) << name;
        EXPECT_EQ(sessions[0].rewrites, std::to_string(logged.codes.at(name).size())) << name;
    }
    EXPECT_GT(logged.codes.at("J1").size(), 100u);
}

// A database that an undo holds is not fixed and is named; the jobs go on with the others.
TEST_P(BatchJobsTest, ADatabaseHeldByAnotherProgramFailsAloneAmongMany) {
    SKIP_WITHOUT_TEST_HOOK("ZELIO_TEST_STOP_AFTER_MAINTENANCE");
    const BatchDatabase& j3 = database("J3");
    const ProcessResult first = batch({"--user", "ADMIN", "--password-stdin", "--database", "J3",
                                       "--log", log_path("first.log")});
    ASSERT_EQ(first.exit_code, 0) << first.out << first.err;
    const std::string session = session_on_line(first.out, "J3");
    ASSERT_FALSE(session.empty()) << first.out;
    const std::string fixed_j3 = dump(installation_, j3);

    Background undo(installation_.root(),
                    {bin_path("zelio").string(), "undo", j3.directory, j3.prefix, session},
                    environment({{"ZELIO_TEST_STOP_AFTER_MAINTENANCE", std::string("1")}}), "");
    ASSERT_TRUE(undo.await_stopped()) << "the undo did not stop holding J3";

    const ProcessResult run = fix_all(installation_, log_path(), "4");
    EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
    const std::string log = read_file(log_path());
    EXPECT_THAT(log, HasSubstr("\tCould not fix the J3 Database: an undo, a prune of its history "
                               "or another fix of it is running: error 84\r\n"));
    EXPECT_THAT(log, HasSubstr("\tFix of J3 not completed at "));
    EXPECT_THAT(run.out, HasSubstr("J3: not fixed (see the fix log)"));
    EXPECT_THAT(run.err, HasSubstr("This database was not fixed: J3"));
    EXPECT_EQ(codes_in_log(log).order, kListed);
    for (const std::string& name : kListed) {
        if (name == "J3") continue;
        EXPECT_THAT(log, HasSubstr("\tFix of " + name + " completed at ")) << name;
        EXPECT_THAT(run.out, HasSubstr(name + ": fixed, ")) << name;
    }
    EXPECT_EQ(dump(installation_, j3), fixed_j3);

    const ProcessResult undone = undo.resume_to_the_end();
    EXPECT_EQ(undone.exit_code, 0) << undone.out << undone.err;
}

// SIGTERM while the jobs work: the databases in hand are fixed to their end, no other is
// started, and the end names those not fixed, as Exit in the windows does.
TEST_P(BatchJobsTest, SigtermInTheMiddleFinishesTheDatabasesInHandAndNamesTheRest) {
    SKIP_WITHOUT_TEST_HOOK("ZELIO_TEST_STOP_AFTER_MAINTENANCE");
    std::map<std::string, std::string> before;
    for (const std::string& name : kListed) before[name] = dump(installation_, database(name));
    Background run(installation_.root(),
                   {bin_path("corvelmender").string(), "--batch", "--user", "ADMIN",
                    "--password-stdin", "--all", "--log", log_path(), "--jobs", "2"},
                   environment({{"ZELIO_TEST_STOP_AFTER_MAINTENANCE", std::string("1")}}),
                   "demo\n");
    // Stopped once a job holds its first database.
    ASSERT_TRUE(run.await_stopped());
    run.signal(SIGTERM);
    const ProcessResult r = run.resume_to_the_end();
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_THAT(r.err, HasSubstr("The retention fix process has been canceled"));

    const std::string log = read_file(log_path());
    const LoggedCodes logged = codes_in_log(log);
    // The databases started are the first ones of the list, each fixed to its end.
    ASSERT_GE(logged.order.size(), 1u) << log;
    ASSERT_LT(logged.order.size(), kListed.size()) << log;
    std::string not_fixed;
    for (std::size_t i = 0; i < kListed.size(); ++i) {
        const std::string& name = kListed[i];
        if (i < logged.order.size()) {
            EXPECT_EQ(logged.order[i], name);
            EXPECT_THAT(log, HasSubstr("\tFix of " + name + " completed at ")) << name;
            EXPECT_THAT(r.out, HasSubstr(name + ": fixed, ")) << name;
        } else {
            EXPECT_THAT(log, Not(HasSubstr("Fixing " + name + " Database"))) << name;
            EXPECT_THAT(r.out, HasSubstr(name + ": not fixed (see the fix log)")) << name;
            EXPECT_EQ(dump(installation_, database(name)), before.at(name)) << name;
            not_fixed += (not_fixed.empty() ? "" : ", ") + name;
        }
    }
    EXPECT_THAT(r.err, HasSubstr(not_fixed));
    // A later run fixes the rest.
    const ProcessResult again = fix_all(installation_, log_path("again.log"), "2");
    EXPECT_EQ(again.exit_code, 0) << again.out << again.err;
}

// The server session of the run's own connection, which holds file 30 while the jobs rewrite on
// sessions of their own, is ended: the jobs rewrite nothing more, the run says why on the screen
// and in the log, names the databases it never started, and ends with 1.
TEST_P(BatchJobsTest, TheHoldsSessionEndedWhileJobsWorkStopsThem) {
    if (GetParam() != Storage::kPostgresql) GTEST_SKIP() << "a SQLite hold has no session to end";
    const BatchDatabase& j1 = database("J1");
    std::string input;
    for (int i = 0; i < 6000; ++i) input += mixed_code_record("big", i) + "\n";
    const ProcessResult load =
        run_process({bin_path("zelio").string(), "load", j1.directory, j1.prefix, "CODE"},
                    installation_.environment(), input);
    ASSERT_EQ(load.exit_code, 0) << load.err;

    ::setenv("PGDATABASE", server_database_.name().c_str(), 1);
    pg_test::Admin admin;
    ::setenv("PGDATABASE", "zelio", 1);
    ASSERT_TRUE(admin.ok());
    const std::vector<std::string> schema = admin.query(
        "SELECT schema::text FROM public.zelio_databases WHERE directory = $1 AND prefix = $2",
        {j1.directory, j1.prefix});
    ASSERT_EQ(schema.size(), 1u);
    // A loaded record runs to its field at 600, a fixed one ends with the last kept field at 518.
    const auto fixed_in_j1 = [&] {
        const std::vector<std::string> n =
            admin.query("SELECT count(*) FROM " + admin.identifier(schema[0]) +
                        ".\"CODE\" WHERE length(record) < 600");
        return n.empty() ? -1 : std::stoi(n[0]);
    };

    ProcessResult run;
    std::thread runner([&] { run = fix_all(installation_, log_path(), "2"); });
    int at_end_of_hold = -1;
    for (int i = 0; i < 6000 && at_end_of_hold < 0; ++i) {
        std::this_thread::sleep_for(5ms);
        if (fixed_in_j1() < 20) continue;
        // The first session to hold something exclusively: the run's own, with file 30.
        const std::vector<std::string> holder = admin.query(
            "SELECT l.pid FROM pg_locks l JOIN pg_stat_activity a ON a.pid = l.pid WHERE "
            "l.locktype = 'advisory' AND l.objsubid = 2 AND l.mode = 'ExclusiveLock' AND "
            "l.database = (SELECT oid FROM pg_database WHERE datname = current_database()) "
            "ORDER BY a.backend_start LIMIT 1");
        const bool ended =
            holder.size() == 1 && admin.query("SELECT pg_terminate_backend($1::int)", holder) ==
                                      std::vector<std::string>{"t"};
        for (int j = 0; ended && j < 1000; ++j) {
            if (admin.query("SELECT count(*) FROM pg_stat_activity WHERE pid = $1::int", holder) ==
                std::vector<std::string>{"0"})
                break;
            std::this_thread::sleep_for(5ms);
        }
        at_end_of_hold = fixed_in_j1();
        if (!ended) {
            runner.join();
            FAIL() << "no session holding file 30 was ended";
        }
    }
    runner.join();
    ASSERT_GE(at_end_of_hold, 0) << "the fix never got going: " << run.out << run.err;
    EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
    // What the jobs rewrote before the run's connection found the hold gone (it looks every
    // 100 ms), and no more.
    const int after = fixed_in_j1();
    EXPECT_LT(after, 3000 + 750) << "J1 was fixed to its end";
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(fixed_in_j1(), after);
    EXPECT_THAT(run.out, HasSubstr("J1: not fixed (see the fix log)"));
    EXPECT_THAT(run.err, HasSubstr("The run stopped: The exclusive hold of the standard "
                                   "database ended with its database server session"));
    const std::string log = read_file(log_path());
    EXPECT_THAT(log, HasSubstr("\tThe exclusive hold of the standard database ended with its "
                               "database server session, so another workstation may now work "
                               "in the databases; no further record is rewritten: error 71"));
    EXPECT_THAT(log, HasSubstr("\tFix of J1 not completed at "));
    // The other job may have ended its small databases meanwhile; whatever it had not started
    // is named as never started, and was not begun.
    for (const std::string& name : kListed) {
        if (log.find("\t" + name + " Database not started: The exclusive hold") ==
            std::string::npos)
            continue;
        EXPECT_THAT(log, Not(HasSubstr("\tFixing " + name + " Database"))) << name;
        EXPECT_THAT(run.out, HasSubstr(name + ": not fixed (see the fix log)")) << name;
    }
}

}  // namespace
}  // namespace corvel::test
