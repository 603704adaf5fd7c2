// Advisory locks on the server: two connections of one process conflict as two workstations do,
// holds convert from shared to exclusive, distinct databases and holds versus records never
// meet, an unlock is seen by others without another call of its owner, and a holder that is
// killed leaves no lock behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "pg_test_server.h"
#include "storage/locks.h"
#include "storage/postgresql/pg_storage.h"
#include "zelio32.h"

namespace {

using pg_test::PgTest;
using pg_test::TestDatabase;
using zelio::Locks;
using zelio::Result;
using zelio::Storage;
using Mode = zelio::Locks::Mode;

struct Session {
    std::unique_ptr<Locks> locks;
    std::unique_ptr<Storage> storage;
};

Session open_session(const std::string& identity) {
    Session s;
    EXPECT_EQ(zelio::open_postgresql(identity, &s.locks, &s.storage), ZELIO_OK);
    return s;
}

std::string directory(const std::string& name) {
    return "/srv/locks/" + std::to_string(getpid()) + "/" + name;
}

class PgLocksTest : public PgTest {};

TEST_F(PgLocksTest, RecordLocksConflictBetweenConnectionsOfOneProcess) {
    TestDatabase db(*admin_, directory("records"), "AB", {});
    Session a = open_session(db.schema());
    Session b = open_session(db.schema());
    uint64_t token = 0;
    ASSERT_EQ(a.locks->lock_record(5, &token), ZELIO_OK);
    EXPECT_EQ(b.locks->lock_record(5, &token), ZELIO_LOCKED);
    EXPECT_EQ(b.locks->lock_record(6, &token), ZELIO_OK);
    // The unlock reaches the server without any further call of a.
    a.locks->unlock_record(5, 0);
    EXPECT_EQ(b.locks->lock_record(5, &token), ZELIO_OK);
    EXPECT_EQ(a.locks->lock_record(5, &token), ZELIO_LOCKED);
    EXPECT_EQ(a.locks->lock_record(6, &token), ZELIO_LOCKED);
}

TEST_F(PgLocksTest, HoldsShareConvertAndRelease) {
    TestDatabase db(*admin_, directory("holds"), "AB", {});
    Session a = open_session(db.schema());
    Session b = open_session(db.schema());
    const uint64_t hold_id = zelio::file_hold_id("PL", 0);
    ASSERT_EQ(a.locks->hold(hold_id, Mode::kShared), ZELIO_OK);
    ASSERT_EQ(b.locks->hold(hold_id, Mode::kShared), ZELIO_OK);
    // Neither may raise its hold while the other shares the file; both keep their shared one.
    EXPECT_EQ(b.locks->hold(hold_id, Mode::kExclusive), ZELIO_LOCKED);
    EXPECT_EQ(a.locks->hold(hold_id, Mode::kExclusive), ZELIO_LOCKED);
    a.locks->release(hold_id);
    EXPECT_EQ(b.locks->hold(hold_id, Mode::kExclusive), ZELIO_OK);
    EXPECT_EQ(a.locks->hold(hold_id, Mode::kShared), ZELIO_LOCKED);
    // The converted hold is exclusive only: one release frees the file.
    b.locks->release(hold_id);
    EXPECT_EQ(a.locks->hold(hold_id, Mode::kExclusive), ZELIO_OK);
    // pg_locks lists the locks of every database of the server; other tests work in others.
    EXPECT_EQ(admin_->query("SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' AND "
                            "objsubid = 2 AND mode = 'ShareLock' AND granted AND database = "
                            "(SELECT oid FROM pg_database WHERE datname = current_database())"),
              std::vector<std::string>{"0"});
}

TEST_F(PgLocksTest, DistinctDatabasesAndHoldsVersusRecordsNeverMeet) {
    TestDatabase db1(*admin_, directory("one"), "AB", {});
    TestDatabase db2(*admin_, directory("two"), "AB", {});
    Session a = open_session(db1.schema());
    Session b = open_session(db2.schema());
    Session c = open_session(db1.schema());
    const uint64_t hold_id = zelio::file_hold_id("PL", 0);
    uint64_t token = 0;
    ASSERT_EQ(a.locks->hold(hold_id, Mode::kExclusive), ZELIO_OK);
    ASSERT_EQ(a.locks->lock_record(hold_id, &token), ZELIO_OK);
    EXPECT_EQ(b.locks->hold(hold_id, Mode::kExclusive), ZELIO_OK);
    EXPECT_EQ(b.locks->lock_record(hold_id, &token), ZELIO_OK);
    EXPECT_EQ(c.locks->hold(zelio::file_hold_id("PL", 1), Mode::kExclusive), ZELIO_OK);
    EXPECT_EQ(c.locks->hold(hold_id, Mode::kShared), ZELIO_LOCKED);
    EXPECT_EQ(c.locks->lock_record(hold_id, &token), ZELIO_LOCKED);
}

// A second workstation: a process of its own with its own session, which takes a record lock
// and a hold, reports what it could take, and then waits to be killed.
class Workstation {
  public:
    explicit Workstation(const std::string& identity) {
        int up[2], down[2];
        if (pipe(up) != 0 || pipe(down) != 0) ADD_FAILURE() << "pipe";
        pid_ = fork();
        if (pid_ == 0) {
            close(up[0]);
            close(down[1]);
            std::unique_ptr<Locks> locks;
            std::unique_ptr<Storage> storage;
            std::string report =
                "open " + std::to_string(zelio::open_postgresql(identity, &locks, &storage));
            uint64_t token = 0;
            if (locks) {
                report += " lock9 " + std::to_string(locks->lock_record(9, &token));
                report += " lock11 " + std::to_string(locks->lock_record(11, &token));
                report += " hold " + std::to_string(locks->hold(zelio::file_hold_id("PL", 0),
                                                                Mode::kExclusive));
            }
            report += "\n";
            if (write(up[1], report.data(), report.size()) < 0) _exit(2);
            char c;
            while (read(down[0], &c, 1) < 0) {
            }
            _exit(0);
        }
        close(up[1]);
        close(down[0]);
        up_ = up[0];
        down_ = down[1];
    }
    ~Workstation() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(up_);
        close(down_);
    }
    std::string report() {
        std::string line;
        char c;
        while (read(up_, &c, 1) == 1 && c != '\n') line += c;
        return line;
    }
    void kill_hard() {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

  private:
    pid_t pid_ = -1;
    int up_ = -1, down_ = -1;
};

TEST_F(PgLocksTest, TwoProcessesConflictAndAKilledHolderLeavesNothing) {
    TestDatabase db(*admin_, directory("processes"), "AB", {});
    Session a = open_session(db.schema());
    uint64_t token = 0;
    ASSERT_EQ(a.locks->lock_record(11, &token), ZELIO_OK);
    Workstation other(db.schema());
    EXPECT_EQ(other.report(), "open 0 lock9 0 lock11 90 hold 0");
    const uint64_t hold_id = zelio::file_hold_id("PL", 0);
    EXPECT_EQ(a.locks->lock_record(9, &token), ZELIO_LOCKED);
    EXPECT_EQ(a.locks->hold(hold_id, Mode::kShared), ZELIO_LOCKED);

    other.kill_hard();
    // The server ends the session as soon as it reads the end of the killed process's socket;
    // the locks are then free. A bounded wait for that, not a timing.
    Result record = ZELIO_LOCKED;
    for (int i = 0; i < 500 && record == ZELIO_LOCKED; ++i) {
        record = a.locks->lock_record(9, &token);
        if (record == ZELIO_LOCKED) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(record, ZELIO_OK);
    EXPECT_EQ(a.locks->hold(hold_id, Mode::kExclusive), ZELIO_OK);
}

}  // namespace
