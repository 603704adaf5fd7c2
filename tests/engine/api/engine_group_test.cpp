// Commit groups: rewrites accepted into a group are committed together when it ends, their
// records stay locked against every other connection until then, each accepted rewrite gets
// one numbered outcome, and a group that fails leaves records and history as they were.
//
// Every case runs in a process of its own, so a case may set ZELIO_GROUP or ZELIO_GROUP_MS
// before its first engine call.
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine_fixture.h"
#include "walk_records.h"

namespace engine_test {
namespace {

constexpr int kRecords = 12;

using Outcome = std::pair<int32_t, int16_t>;

class EngineGroupTest : public StorageTest {
  protected:
    void SetUp() override {
        // Groups end when the case says, never by their age on a busy machine; a case may set
        // another age before its first group.
        ASSERT_EQ(setenv("ZELIO_GROUP_MS", "60000", 1), 0);
        StorageTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        std::vector<std::string> lines;
        for (int i = 0; i < kRecords; ++i) lines.push_back(old_form(walk_key(i)));
        load("CODE", lines);
    }

    // An open block of CODE on a fresh connection in group mode.
    std::unique_ptr<Block> open_grouped(int16_t* handle) {
        *handle = connect_std();
        auto b = std::make_unique<Block>("CODE", 0, *handle);
        EXPECT_EQ(io_open(b->data(), text_), 0);
        EXPECT_EQ(io_groupOpen(*handle), 0);
        return b;
    }

    // Fetches record i with lock 1 through `b` and rewrites it to its new form.
    int16_t rewrite(Block& b, int i) {
        b.set_record(walk_key(i));
        if (int16_t r = io_start(b.data(), 0, 0, ZELIO_START_NOT_BELOW); r != 0) return r;
        if (int16_t r = io_next(b.data(), 1); r != 0) return r;
        b.set_record(new_form(walk_key(i)));
        return io_rewrite(b.data());
    }

    // The outcomes waiting on `handle`, taken.
    static std::vector<Outcome> outcomes(int16_t handle) {
        std::vector<Outcome> all;
        int32_t number = 0;
        int16_t code = 0;
        int16_t r;
        while ((r = io_groupOutcome(handle, &number, &code)) == 0) all.emplace_back(number, code);
        EXPECT_EQ(r, ZELIO_END_OF_FILE);
        return all;
    }

    bool rewritten(int i) { return stored_record("CODE", walk_key(i)) == new_form(walk_key(i)); }
    bool as_before(int i) { return stored_record("CODE", walk_key(i)) == old_form(walk_key(i)); }

    // Another process, ready to try locks on CODE.
    static std::unique_ptr<Process> station() {
        return std::make_unique<Process>(
            std::vector<std::string>{engine_worker(), "station", "data", "std", "CODE"});
    }
    // The station's answer to a lock-1 fetch of record i (its lock given up again).
    static std::string lock_from(Process& other, int i) {
        other.write("lock " + walk_key(i) + "\n");
        std::string answer = other.read_line();
        other.write("unlock\n");
        other.read_line();
        return answer;
    }

    char text_[1] = {0};
};

// The PostgreSQL storage groups in its own way; until it does, these cases are SQLite's.
INSTANTIATE_TEST_SUITE_P(Storages, EngineGroupTest, ::testing::Values(Storage::kSqlite),
                         StorageParamName());

TEST_P(EngineGroupTest, ARewrittenRecordStaysLockedUntilItsGroupIsCommitted) {
    int16_t h = 0;
    auto b = open_grouped(&h);
    ASSERT_EQ(rewrite(*b, 0), 0);
    ASSERT_EQ(rewrite(*b, 1), 0);
    // The walk moves on and lets go of the record: its lock stays with the group.
    ASSERT_EQ(io_unlock(b->data()), 0);
    ASSERT_EQ(io_endstart(b->data()), 0);

    EXPECT_TRUE(outcomes(h).empty()) << "nothing is committed yet";
    EXPECT_TRUE(as_before(0));
    EXPECT_TRUE(as_before(1));
    EXPECT_TRUE(history_rewrites("seq").empty());
    auto other = station();
    EXPECT_EQ(lock_from(*other, 0).substr(0, 3), "90 ");
    EXPECT_EQ(lock_from(*other, 1).substr(0, 3), "90 ");
    EXPECT_EQ(lock_from(*other, 2), "0 " + old_form(walk_key(2))) << "others are free";
    {  // another connection of this process too
        Block mine("CODE", 0, connect_std());
        ASSERT_EQ(io_open(mine.data(), text_), 0);
        mine.set_record(walk_key(0));
        ASSERT_EQ(io_start(mine.data(), 0, 0, ZELIO_START_NOT_BELOW), 0);
        EXPECT_EQ(io_next(mine.data(), 1), ZELIO_LOCKED);
    }

    ASSERT_EQ(io_groupCommit(h), 0);
    EXPECT_EQ(outcomes(h), (std::vector<Outcome>{{1, 0}, {2, 0}}));
    EXPECT_TRUE(rewritten(0));
    EXPECT_TRUE(rewritten(1));
    EXPECT_EQ(lock_from(*other, 0), "0 " + new_form(walk_key(0)));
    EXPECT_EQ(history_rewrites("seq"), (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(history_rewrites("key"), (std::vector<std::string>{walk_key(0), walk_key(1)}));
    EXPECT_FALSE(others_keep_a_transaction());
}

TEST_P(EngineGroupTest, OutcomesAreNumberedInTheOrderOfAcceptanceAcrossGroups) {
    ASSERT_EQ(setenv("ZELIO_GROUP", "3", 1), 0);
    int16_t h = 0;
    auto b = open_grouped(&h);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(rewrite(*b, i), 0);
    EXPECT_TRUE(as_before(2)) << "a full group ends at the next call, not before";
    // A refused rewrite gets no number.
    b->set_record(walk_key(3));
    ASSERT_EQ(io_start(b->data(), 0, 0, ZELIO_START_NOT_BELOW), 0);  // the next call
    EXPECT_TRUE(rewritten(0) && rewritten(1) && rewritten(2));
    ASSERT_EQ(io_next(b->data(), 1), 0);
    b->set_record(walk_key(4));
    EXPECT_EQ(io_rewrite(b->data()), ZELIO_BAD_ARGUMENT);
    for (int i = 3; i < 7; ++i) ASSERT_EQ(rewrite(*b, i), 0);
    ASSERT_EQ(io_groupClose(h), 0);
    EXPECT_EQ(outcomes(h),
              (std::vector<Outcome>{{1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}, {7, 0}}));
    EXPECT_EQ(history_rewrites("seq"),
              (std::vector<std::string>{"1", "2", "3", "4", "5", "6", "7"}));

    // Out of group mode every rewrite is committed before it returns, without an outcome; a
    // new group mode numbers from 1 again.
    ASSERT_EQ(rewrite(*b, 7), 0);
    EXPECT_TRUE(rewritten(7));
    EXPECT_TRUE(outcomes(h).empty());
    ASSERT_EQ(io_groupOpen(h), 0);
    ASSERT_EQ(rewrite(*b, 8), 0);
    ASSERT_EQ(io_groupCommit(h), 0);
    EXPECT_EQ(outcomes(h), (std::vector<Outcome>{{1, 0}}));
}

// A SQLite group keeps each of its records locked in a slot of the database's lock table until
// its commit; a group larger than the table's room would take its locks the slow way, each one
// dearer than the last. A size above the most is refused, and the default holds.
TEST_P(EngineGroupTest, AGroupSizeAboveTheMostIsRefusedForTheDefault) {
    constexpr int kDefault = 1000;
    ASSERT_EQ(setenv("ZELIO_GROUP", "5000", 1), 0);
    std::vector<std::string> lines;
    for (int i = kRecords; i <= kDefault; ++i) lines.push_back(old_form(walk_key(i)));
    load("CODE", lines);
    int16_t h = 0;
    auto b = open_grouped(&h);
    for (int i = 0; i < kDefault; ++i) ASSERT_EQ(rewrite(*b, i), 0) << i;
    b->set_record(walk_key(kDefault));
    ASSERT_EQ(io_start(b->data(), 0, 0, ZELIO_START_NOT_BELOW), 0);  // the next call
    const std::vector<Outcome> committed = outcomes(h);
    ASSERT_EQ(committed.size(), static_cast<size_t>(kDefault));
    EXPECT_EQ(committed.back(), Outcome(kDefault, 0));
    EXPECT_TRUE(rewritten(0) && rewritten(kDefault - 1));
    EXPECT_TRUE(as_before(kDefault));
    ASSERT_EQ(io_groupClose(h), 0);
}

TEST_P(EngineGroupTest, AGroupOpenForItsAgeEndsAtTheNextCall) {
    ASSERT_EQ(setenv("ZELIO_GROUP_MS", "300", 1), 0);
    int16_t h = 0;
    auto b = open_grouped(&h);
    ASSERT_EQ(rewrite(*b, 0), 0);
    usleep(400 * 1000);
    EXPECT_TRUE(as_before(0)) << "no call, no commit";
    EXPECT_EQ(outcomes(h), (std::vector<Outcome>{{1, 0}}));
    EXPECT_TRUE(rewritten(0));
    // A young group waits for more.
    ASSERT_EQ(rewrite(*b, 1), 0);
    EXPECT_TRUE(outcomes(h).empty());
    EXPECT_TRUE(as_before(1));
}

TEST_P(EngineGroupTest, WithGroupsOfOneEveryRewriteIsCommittedBeforeItReturns) {
    ASSERT_EQ(setenv("ZELIO_GROUP", "1", 1), 0);
    int16_t h = 0;
    auto b = open_grouped(&h);
    auto other = station();
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(rewrite(*b, i), 0);
        EXPECT_TRUE(rewritten(i));
        EXPECT_FALSE(others_keep_a_transaction());
        EXPECT_EQ(lock_from(*other, i), "0 " + new_form(walk_key(i))) << "the lock went with it";
        EXPECT_EQ(outcomes(h), (std::vector<Outcome>{{i + 1, 0}}));
    }
    EXPECT_EQ(history_rewrites("seq"), (std::vector<std::string>{"1", "2", "3"}));
}

TEST_P(EngineGroupTest, EveryWayOfLettingGoEndsTheOpenGroup) {
    struct Case {
        const char* name;
        std::function<void(int16_t h, Block& b)> end;
        bool connection_gone;
    };
    const Case cases[] = {
        {"io_groupCommit", [](int16_t h, Block&) { EXPECT_EQ(io_groupCommit(h), 0); }, false},
        {"io_groupClose", [](int16_t h, Block&) { EXPECT_EQ(io_groupClose(h), 0); }, false},
        {"io_historySession",
         [](int16_t h, Block&) {
             int64_t session = 0;
             int16_t recorded = 0;
             EXPECT_EQ(io_historySession(h, &session, &recorded), 0);
             EXPECT_NE(session, 0) << "the session is the committed group's";
         },
         false},
        {"io_maintenance",
         [](int16_t h, Block&) {
             EXPECT_EQ(io_maintenance(h, 1), 0);
             EXPECT_EQ(io_maintenance(h, 0), 0);
         },
         false},
        {"io_close", [](int16_t, Block& b) { EXPECT_EQ(io_close(b.data()), 0); }, false},
        {"io_disconnect", [](int16_t h, Block&) { EXPECT_EQ(io_disconnect(0, h), 0); }, true},
        {"io_appTerminate", [](int16_t, Block&) { EXPECT_EQ(io_appTerminate(), 0); }, true},
    };
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int16_t h = 0;
        auto b = open_grouped(&h);
        ASSERT_EQ(rewrite(*b, i), 0);
        EXPECT_TRUE(as_before(i));
        c.end(h, *b);
        EXPECT_TRUE(rewritten(i));
        if (!c.connection_gone) {
            EXPECT_EQ(outcomes(h), (std::vector<Outcome>{{1, 0}}));
        }
        ++i;
    }
    auto other = station();
    for (int k = 0; k < i; ++k) EXPECT_EQ(lock_from(*other, k), "0 " + new_form(walk_key(k)));
}

// The group's rewrites are written to the log only at its commit; a file-size limit makes that
// write fail as a full disk does.
TEST_P(EngineGroupTest, AGroupWhoseCommitFailsLeavesRecordsAndHistoryAsTheyWere) {
    int16_t h = 0;
    auto b = open_grouped(&h);
    ASSERT_EQ(rewrite(*b, 0), 0);
    ASSERT_EQ(rewrite(*b, 1), 0);
    ASSERT_EQ(io_groupCommit(h), 0);
    EXPECT_EQ(outcomes(h).size(), 2u);
    // Checkpointed: the group's commit writes the log from its start, past the limit below.
    ASSERT_FALSE(others_keep_a_transaction());

    for (int i = 2; i < 5; ++i) ASSERT_EQ(rewrite(*b, i), 0);
    ASSERT_EQ(io_endstart(b->data()), 0);
    signal(SIGXFSZ, SIG_IGN);
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    rlimit small = before;
    small.rlim_cur = 2048;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const int16_t failed = io_groupCommit(h);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &before), 0);

    EXPECT_NE(failed, 0);
    EXPECT_EQ(outcomes(h), (std::vector<Outcome>{{3, failed}, {4, failed}, {5, failed}}));
    for (int i = 2; i < 5; ++i) EXPECT_TRUE(as_before(i)) << i;
    EXPECT_EQ(history_rewrites("seq"), (std::vector<std::string>{"1", "2"}));
    auto other = station();
    EXPECT_EQ(lock_from(*other, 2), "0 " + old_form(walk_key(2))) << "its locks are given up";

    // The next group follows the last committed rewrite in the same session.
    ASSERT_EQ(rewrite(*b, 3), 0);
    ASSERT_EQ(io_groupCommit(h), 0);
    EXPECT_EQ(outcomes(h), (std::vector<Outcome>{{6, 0}}));
    EXPECT_TRUE(rewritten(3));
    EXPECT_EQ(history_rewrites("seq"), (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_EQ(history_sessions("id").size(), 1u);
    expect_sound();
}

// The first rewrite of a group takes the database's write lock, and the group keeps it: a write
// lock held elsewhere past the busy timeout refuses that rewrite, which changed nothing.
TEST_P(EngineGroupTest, AWriteLockHeldElsewhereRefusesTheRewriteThatWouldOpenAGroup) {
    Process shell({sqlite3_shell(), db_path()});
    shell.write("BEGIN IMMEDIATE;\nSELECT 'held';\n");
    ASSERT_EQ(shell.read_line(), "held");

    int16_t h = 0;
    auto b = open_grouped(&h);
    const int16_t refused = rewrite(*b, 0);
    EXPECT_NE(refused, 0);
    EXPECT_TRUE(outcomes(h).empty()) << "a refused rewrite has no number";

    shell.write("ROLLBACK;\nSELECT 'free';\n");
    ASSERT_EQ(shell.read_line(), "free");
    EXPECT_TRUE(as_before(0));
    EXPECT_TRUE(history_sessions("id").empty()) << "nor a session";
    // The failed rewrite kept its lock: it may be tried again.
    b->set_record(new_form(walk_key(0)));
    ASSERT_EQ(io_rewrite(b->data()), 0);
    ASSERT_EQ(io_groupCommit(h), 0);
    EXPECT_EQ(outcomes(h), (std::vector<Outcome>{{1, 0}}));
    EXPECT_EQ(history_rewrites("seq"), (std::vector<std::string>{"1"}));
    shell.write(".quit\n");
    shell.wait();
}

TEST_P(EngineGroupTest, AGroupOfSeveralRewritesOfOneRecordKeepsItsLockOnce) {
    int16_t h = 0;
    auto b = open_grouped(&h);
    ASSERT_EQ(rewrite(*b, 0), 0);
    b->set_record(walk_key(0));
    ASSERT_EQ(io_start(b->data(), 0, 0, ZELIO_START_NOT_BELOW), 0);
    ASSERT_EQ(io_next(b->data(), 1), 0);
    EXPECT_EQ(b->trimmed_record(), new_form(walk_key(0))) << "the connection reads its own";
    b->set_record(old_form(walk_key(0)));
    ASSERT_EQ(io_rewrite(b->data()), 0);
    // Fetched again and kept locked by the walk past the group's end.
    b->set_record(walk_key(0));
    ASSERT_EQ(io_start(b->data(), 0, 0, ZELIO_START_NOT_BELOW), 0);
    ASSERT_EQ(io_next(b->data(), 1), 0);
    ASSERT_EQ(io_groupCommit(h), 0);
    EXPECT_EQ(outcomes(h), (std::vector<Outcome>{{1, 0}, {2, 0}}));
    EXPECT_TRUE(as_before(0));
    auto other = station();
    EXPECT_EQ(lock_from(*other, 0).substr(0, 3), "90 ") << "the walk still holds it";
    ASSERT_EQ(io_unlock(b->data()), 0);
    EXPECT_EQ(lock_from(*other, 0), "0 " + old_form(walk_key(0)));
    EXPECT_EQ(history_rewrites("seq"), (std::vector<std::string>{"1", "2"}));
}

TEST_P(EngineGroupTest, GroupCallsCheckTheirArguments) {
    ASSERT_EQ(TRACE_Init(), 0);
    EXPECT_EQ(io_groupOpen(77), ZELIO_NOT_CONNECTED);
    EXPECT_EQ(io_groupCommit(77), ZELIO_NOT_CONNECTED);
    EXPECT_EQ(io_groupClose(77), ZELIO_NOT_CONNECTED);
    int32_t number = 0;
    int16_t code = 0;
    EXPECT_EQ(io_groupOutcome(77, &number, &code), ZELIO_NOT_CONNECTED);
    int16_t h = connect_std();
    EXPECT_EQ(io_groupOutcome(h, nullptr, &code), ZELIO_BAD_ARGUMENT);
    EXPECT_EQ(io_groupOutcome(h, &number, nullptr), ZELIO_BAD_ARGUMENT);
    EXPECT_EQ(io_groupOutcome(h, &number, &code), ZELIO_END_OF_FILE);
    EXPECT_EQ(io_groupOpen(h), 0);
    EXPECT_EQ(io_groupOpen(h), 0) << "again: no error";
    EXPECT_EQ(io_groupCommit(h), 0) << "an empty group";
    EXPECT_EQ(io_groupClose(h), 0);
    int16_t bare = connect_only();
    EXPECT_EQ(io_groupOpen(bare), ZELIO_NOT_PREPARED);
    // Failures are traced; that no outcome waits is no failure.
    const std::string trace = trace_text();
    EXPECT_NE(trace.find("io_groupOpen(77) = 98"), std::string::npos) << trace;
    EXPECT_NE(trace.find("io_groupOutcome(" + std::to_string(h) + ") = 97"), std::string::npos);
    EXPECT_EQ(trace.find("io_groupOutcome(" + std::to_string(h) + ") = 10"), std::string::npos);
    TRACE_Stop();
}

// A statement that fails inside a group rolls the whole group back (here a trigger refuses one
// rewrite, as a failing disk would refuse any): the failing rewrite answers the failure, and
// every rewrite the group held before it is reported not done with the same code.
TEST_P(EngineGroupTest, ARewriteThatFailsInsideAGroupTakesTheGroupWithIt) {
    sql("CREATE TRIGGER refuse BEFORE UPDATE ON CODE WHEN old.key = CAST('" + walk_key(2) +
        "' AS BLOB) BEGIN SELECT RAISE(ABORT, 'refused'); END");
    int16_t h = 0;
    auto b = open_grouped(&h);
    ASSERT_EQ(rewrite(*b, 0), 0);
    ASSERT_EQ(rewrite(*b, 1), 0);
    const int16_t failed = rewrite(*b, 2);
    EXPECT_NE(failed, 0);
    EXPECT_EQ(outcomes(h), (std::vector<Outcome>{{1, failed}, {2, failed}}));
    EXPECT_TRUE(as_before(0) && as_before(1) && as_before(2));
    EXPECT_TRUE(history_sessions("id").empty());
    auto other = station();
    EXPECT_EQ(lock_from(*other, 0), "0 " + old_form(walk_key(0))) << "the group's locks went";
    EXPECT_EQ(lock_from(*other, 2).substr(0, 3), "90 ") << "the failed rewrite keeps its own";

    // The next rewrite opens a new group, whose history starts the session afresh.
    ASSERT_EQ(rewrite(*b, 3), 0);
    ASSERT_EQ(io_groupCommit(h), 0);
    EXPECT_EQ(outcomes(h), (std::vector<Outcome>{{3, 0}}));
    EXPECT_EQ(history_rewrites("seq"), (std::vector<std::string>{"1"}));
    EXPECT_EQ(history_rewrites("key"), (std::vector<std::string>{walk_key(3)}));
    EXPECT_EQ(history_sessions("id").size(), 1u);
    expect_sound();
}

}  // namespace
}  // namespace engine_test
