// The fix, `zelio undo` and `zelio history --prune-before` of one database exclude each other,
// on both storages: each is stopped by a test hook of the engine right after it has taken the
// database's maintenance hold (ZELIO_TEST_STOP_AFTER_MAINTENANCE), and the others, run then as
// real processes, are refused at once without changing anything; resumed, it ends as usual.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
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
void PrintTo(Storage storage, std::ostream* out) {
    *out << (storage == Storage::kSqlite ? "SQLite" : "PostgreSQL");
}

class BatchExclusionTest : public BatchTest, public ::testing::WithParamInterface<Storage> {
  protected:
    void prepare(Installation& installation) override {
        if (GetParam() == Storage::kSqlite) return;
        server_database_.create(installation, "x");
    }
    void TearDown() override { server_database_.drop(); }

    ProcessResult zelio(const std::vector<std::string>& args) const {
        return run(bin_path("zelio"), args, "");
    }
    std::string dump(const BatchDatabase& db) const {
        return installation_.zelio({"dump", db.directory, db.prefix, "CODE"});
    }
    // The fix of every listed database, which must succeed; the session of LEGAL's fix.
    std::string fix_all() {
        const ProcessResult r =
            batch({"--user", "ADMIN", "--password-stdin", "--all", "--log", log_path()});
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        return session_on_line(r.out, "LEGAL");
    }
    std::unique_ptr<Background> stopped_after_maintenance(const std::string& program,
                                                          const std::vector<std::string>& args,
                                                          const std::string& input) {
        std::vector<std::string> argv = {bin_path(program).string()};
        argv.insert(argv.end(), args.begin(), args.end());
        auto child = std::make_unique<Background>(
            installation_.root(), argv,
            environment({{"ZELIO_TEST_STOP_AFTER_MAINTENANCE", std::string("1")}}), input);
        EXPECT_TRUE(child->await_stopped()) << program << " did not stop holding the database";
        return child;
    }

    ServerDatabase server_database_;
};

INSTANTIATE_TEST_SUITE_P(Storages, BatchExclusionTest,
                         ::testing::Values(Storage::kSqlite, Storage::kPostgresql),
                         [](const ::testing::TestParamInfo<Storage>& case_info) {
                             return case_info.param == Storage::kSqlite ? "sqlite" : "postgresql";
                         });

TEST_P(BatchExclusionTest, UndoAndPruneAreRefusedWhileAFixHoldsTheDatabase) {
    SKIP_WITHOUT_TEST_HOOK("ZELIO_TEST_STOP_AFTER_MAINTENANCE");
    const BatchDatabase& legal = database("LEGAL");
    const std::string original = dump(legal);
    const std::string session = fix_all();
    ASSERT_FALSE(session.empty());
    const std::string fixed = dump(legal);
    ASSERT_NE(fixed, original);

    // A second fix of LEGAL, stopped once it holds the database.
    auto fix = stopped_after_maintenance("corvelmender",
                                         {"--batch", "--user", "ADMIN", "--password-stdin",
                                          "--database", "LEGAL", "--log", log_path("second.log")},
                                         "demo\n");
    ASSERT_FALSE(HasFailure());

    const ProcessResult undo = zelio({"undo", legal.directory, legal.prefix, session});
    EXPECT_EQ(undo.exit_code, 1) << undo.out << undo.err;
    EXPECT_THAT(undo.err, HasSubstr("is being fixed, undone or pruned by another program (84 "));
    EXPECT_THAT(undo.err, HasSubstr("nothing was undone"));
    const ProcessResult prune =
        zelio({"history", legal.directory, legal.prefix, "--prune-before", "2100-01-01"});
    EXPECT_EQ(prune.exit_code, 1) << prune.out << prune.err;
    EXPECT_THAT(prune.err, HasSubstr("nothing was removed"));
    EXPECT_EQ(dump(legal), fixed);
    EXPECT_EQ(listed_sessions(installation_, legal).size(), 1u);
    // Another database is free for them meanwhile.
    const BatchDatabase& archive = database("ARCHIVE");
    EXPECT_EQ(zelio({"history", archive.directory, archive.prefix, "--prune-before", "2000-01-01"})
                  .exit_code,
              0);

    const ProcessResult second = fix->resume_and_wait();
    EXPECT_EQ(second.exit_code, 0) << second.out << second.err;
    EXPECT_THAT(second.out, HasSubstr("LEGAL: fixed"));

    // Once the fix has ended, the undo runs and puts every record back.
    const ProcessResult later = zelio({"undo", legal.directory, legal.prefix, session});
    EXPECT_EQ(later.exit_code, 0) << later.out << later.err;
    EXPECT_EQ(dump(legal), original);
}

TEST_P(BatchExclusionTest, AFixAnotherUndoAndAPruneAreRefusedWhileAnUndoRuns) {
    SKIP_WITHOUT_TEST_HOOK("ZELIO_TEST_STOP_AFTER_MAINTENANCE");
    const BatchDatabase& legal = database("LEGAL");
    const std::string original = dump(legal);
    const std::string session = fix_all();
    ASSERT_FALSE(session.empty());
    const std::string fixed = dump(legal);

    auto undo =
        stopped_after_maintenance("zelio", {"undo", legal.directory, legal.prefix, session}, "");
    ASSERT_FALSE(HasFailure());

    const ProcessResult again = zelio({"undo", legal.directory, legal.prefix, session});
    EXPECT_EQ(again.exit_code, 1) << again.out << again.err;
    EXPECT_THAT(again.err, HasSubstr("(84 "));
    const ProcessResult prune =
        zelio({"history", legal.directory, legal.prefix, "--prune-before", "2100-01-01"});
    EXPECT_EQ(prune.exit_code, 1) << prune.out << prune.err;
    EXPECT_THAT(prune.err, HasSubstr("(84 "));

    // The fix leaves LEGAL alone, says so in its log and its exit status, and fixes the others.
    const std::string log = log_path("during-undo.log");
    const ProcessResult fix = batch({"--user", "ADMIN", "--password-stdin", "--all", "--log", log});
    EXPECT_EQ(fix.exit_code, 1) << fix.out << fix.err;
    const std::string text = read_file(log);
    EXPECT_THAT(text, HasSubstr("\tCould not fix the LEGAL Database: an undo, a prune of its "
                                "history or another fix of it is running: error 84\r\n"));
    EXPECT_THAT(text, HasSubstr("\tFix of LEGAL not completed at "));
    EXPECT_THAT(text, HasSubstr("\tFix of ARCHIVE completed at "));
    EXPECT_THAT(fix.out, Not(HasSubstr("LEGAL: fixed")));
    EXPECT_EQ(dump(legal), fixed);

    // Resumed, the undo puts back every record; nothing was pruned from under it.
    const ProcessResult undone = undo->resume_and_wait();
    EXPECT_EQ(undone.exit_code, 0) << undone.out << undone.err;
    EXPECT_EQ(dump(legal), original);
    const std::vector<ListedSession> sessions = listed_sessions(installation_, legal);
    ASSERT_EQ(sessions.size(), 2u);
    EXPECT_EQ(sessions[1].program, "zelio");
    EXPECT_EQ(sessions[1].rewrites, sessions[0].rewrites);

    // Now the fix of LEGAL goes through again.
    const ProcessResult refix = batch(
        {"--user", "ADMIN", "--password-stdin", "--database", "LEGAL", "--log", log_path("r.log")});
    EXPECT_EQ(refix.exit_code, 0) << refix.out << refix.err;
    EXPECT_EQ(dump(legal), fixed);
}

}  // namespace
}  // namespace corvel::test
