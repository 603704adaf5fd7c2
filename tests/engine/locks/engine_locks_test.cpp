// File holds and record locks between processes and between connections of one process: the
// same conflicts either way, and nothing left behind once the holder is killed.
#include <functional>
#include <memory>
#include <string>
#include <tuple>

#include "engine_fixture.h"

namespace engine_test {
namespace {

enum class Holder { kProcess, kConnection };
void PrintTo(Holder holder, std::ostream* out) {
    *out << (holder == Holder::kProcess ? "another process" : "another connection");
}

// Another working user: a process killed with SIGKILL at the end, or another connection of this
// process, disconnected at the end.
class OtherUser {
  public:
    // `gone` waits for the server to end the sessions of a killed process (EngineTest).
    OtherUser(Holder kind, int16_t connection, std::function<void(pid_t)> gone)
        : kind_(kind), connection_(connection), gone_(std::move(gone)) {}

    void hold(const std::string& code, bool exclusive) {
        if (kind_ == Holder::kProcess) {
            std::vector<std::string> argv = {zelio_tool(), "hold", "data", "std", code};
            if (exclusive) argv.push_back("--exclusive");
            process_ = std::make_unique<Process>(argv);
            ASSERT_EQ(process_->read_line(), "holding " + code);
        } else {
            block_ = std::make_unique<Block>(code, 0, connection_);
            char text[1] = {0};
            ASSERT_EQ(
                exclusive ? io_open_exclusive(block_->data(), text) : io_open(block_->data(), text),
                0);
        }
    }

    void lock(const std::string& code, const std::string& key) {
        if (kind_ == Holder::kProcess) {
            process_ = std::make_unique<Process>(
                std::vector<std::string>{engine_worker(), "lock", "data", "std", code, key});
            ASSERT_EQ(process_->read_line(), "locked " + key);
        } else {
            block_ = std::make_unique<Block>(code, 0, connection_);
            char text[1] = {0};
            ASSERT_EQ(io_open(block_->data(), text), 0);
            block_->set_record(key);
            ASSERT_EQ(io_start(block_->data(), 0, 0, ZELIO_START_NOT_BELOW), 0);
            ASSERT_EQ(io_next(block_->data(), 1), 0);
            ASSERT_EQ(block_->record().substr(0, key.size()), key);
        }
    }

    // Goes away without closing anything.
    void vanish() {
        if (kind_ == Holder::kProcess) {
            process_->kill_hard();
            EXPECT_EQ(process_->wait(), 128 + 9);
            gone_(process_->pid());
        } else {
            EXPECT_EQ(io_disconnect(0, connection_), 0);
        }
    }

  private:
    Holder kind_;
    int16_t connection_;
    std::unique_ptr<Process> process_;
    std::unique_ptr<Block> block_;
    std::function<void(pid_t)> gone_;
};

class EngineLocksTest : public EngineTest,
                        public ::testing::WithParamInterface<std::tuple<Storage, Holder>> {
  protected:
    Storage storage() const override { return std::get<0>(GetParam()); }
    void SetUp() override {
        EngineTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        load("CODE", {"SAAA       first", "SABC       second", "SABD       third"});
        mine_ = connect_std();
        other_ = std::make_unique<OtherUser>(std::get<1>(GetParam()), connect_std(),
                                             [this](pid_t pid) { await_sessions_gone(pid); });
    }
    int16_t mine_ = 0;
    std::unique_ptr<OtherUser> other_;
    char text_[1] = {0};
};

TEST_P(EngineLocksTest, ExclusiveOpenIsRefusedWhileAnotherHasTheFileOpen) {
    other_->hold("MATR", false);
    Block b("MATR", 0, mine_);
    EXPECT_EQ(io_open_exclusive(b.data(), text_), ZELIO_IN_USE);
    ASSERT_EQ(io_open(b.data(), text_), 0) << "plain opens share the file";
    EXPECT_EQ(io_close(b.data()), 0);
    other_->vanish();
    EXPECT_EQ(io_open_exclusive(b.data(), text_), 0) << "nothing left behind";
}

TEST_P(EngineLocksTest, PlainOpenIsRefusedWhileAnotherHoldsTheFileExclusively) {
    other_->hold("MATR", true);
    Block b("MATR", 0, mine_), code("CODE", 0, mine_);
    EXPECT_EQ(io_open(b.data(), text_), ZELIO_HELD_EXCLUSIVE);
    EXPECT_EQ(io_open_exclusive(b.data(), text_), ZELIO_IN_USE);
    EXPECT_EQ(io_open_exclusive(code.data(), text_), 0) << "other files are free";
    other_->vanish();
    EXPECT_EQ(io_open(b.data(), text_), 0);
}

TEST_P(EngineLocksTest, ARecordLockedByAnotherIsRefusedWith90) {
    other_->lock("CODE", "SABC");
    Block b("CODE", 0, mine_);
    ASSERT_EQ(io_open(b.data(), text_), 0);

    b.set_record("");
    ASSERT_EQ(io_start(b.data(), 0, 0, ZELIO_START_NOT_BELOW), 0);
    ASSERT_EQ(io_next(b.data(), 1), 0);
    EXPECT_EQ(b.trimmed_record(), "SAAA       first");
    ASSERT_EQ(io_unlock(b.data()), 0);
    EXPECT_EQ(io_next(b.data(), 1), ZELIO_LOCKED);
    EXPECT_EQ(b.trimmed_record(), "SAAA       first") << "the buffer is left";
    EXPECT_EQ(io_next(b.data(), 0), 0) << "the walk stayed where it was; lock 0 reads";
    EXPECT_EQ(b.trimmed_record(), "SABC       second");
    b.set_record("SABC       mine");
    EXPECT_EQ(io_rewrite(b.data()), ZELIO_LOCKED);
    b.set_record("SABC");
    ASSERT_EQ(io_read(b.data(), 0, 0), 0);
    EXPECT_EQ(b.trimmed_record(), "SABC       second");

    other_->vanish();
    b.set_record("SABC");
    ASSERT_EQ(io_start(b.data(), 0, 0, ZELIO_START_NOT_BELOW), 0);
    ASSERT_EQ(io_next(b.data(), 1), 0);
    b.set_record("SABC       mine");
    EXPECT_EQ(io_rewrite(b.data()), 0);
    EXPECT_EQ(stored_record("CODE", "SABC       "), "SABC       mine");
}

class EngineLockReleaseTest : public StorageTest {
  protected:
    char text_[1] = {0};
};
INSTANTIATE_TEST_SUITE_P(Storages, EngineLockReleaseTest, kStorages, StorageParamName());

// The maintenance hold of the admin tools (a fix, an undo, a prune): one connection at a time
// has it, refused at once, and it keeps no working user from a file or a record.
TEST_P(EngineLockReleaseTest, TheMaintenanceHoldIsOneConnectionsAndShutsNoWorkingUserOut) {
    load("CODE", {"SAAA       first"});
    const int16_t admin = connect_std(), other = connect_std();
    EXPECT_EQ(io_maintenance(admin, 1), 0);
    EXPECT_EQ(io_maintenance(admin, 1), 0) << "taken again by its holder";
    EXPECT_EQ(io_maintenance(other, 1), ZELIO_HELD_EXCLUSIVE);

    Block code("CODE", 0, other), matr("MATR", 0, other);
    ASSERT_EQ(io_open(code.data(), text_), 0);
    EXPECT_EQ(io_open_exclusive(matr.data(), text_), 0);
    code.set_record("");
    ASSERT_EQ(io_start(code.data(), 0, 0, ZELIO_START_NOT_BELOW), 0);
    EXPECT_EQ(io_next(code.data(), 1), 0);
    code.set_record("SAAA       second");
    EXPECT_EQ(io_rewrite(code.data()), 0);
    EXPECT_EQ(io_close(code.data()), 0);
    EXPECT_EQ(io_close(matr.data()), 0);
    EXPECT_EQ(io_maintenance(other, 1), ZELIO_HELD_EXCLUSIVE) << "closing files keeps it";

    EXPECT_EQ(io_maintenance(admin, 0), 0);
    EXPECT_EQ(io_maintenance(admin, 0), 0) << "given up again: no error";
    EXPECT_EQ(io_maintenance(other, 1), 0);
    EXPECT_EQ(io_maintenance(admin, 1), ZELIO_HELD_EXCLUSIVE);
    EXPECT_EQ(io_disconnect(0, other), 0);
    EXPECT_EQ(io_maintenance(admin, 1), 0) << "gone with its connection";

    // The work under one hold is a session of its own, so that a prune while the hold was free
    // never leaves a connection adding rows to a session whose row it removed.
    const size_t sessions = history_sessions("id").size();
    Block mine("CODE", 0, admin);
    ASSERT_EQ(io_open(mine.data(), text_), 0);
    for (const char* text : {"SAAA       third", "SAAA       fourth"}) {
        mine.set_record("SAAA");
        ASSERT_EQ(io_start(mine.data(), 0, 0, ZELIO_START_NOT_BELOW), 0);
        ASSERT_EQ(io_next(mine.data(), 1), 0);
        mine.set_record(text);
        ASSERT_EQ(io_rewrite(mine.data()), 0);
        EXPECT_EQ(io_maintenance(admin, 0), 0);
        EXPECT_EQ(io_maintenance(admin, 1), 0);
    }
    EXPECT_EQ(history_sessions("id").size(), sessions + 2);
    EXPECT_EQ(io_close(mine.data()), 0);

    EXPECT_EQ(io_maintenance(admin, 2), ZELIO_BAD_ARGUMENT);
    EXPECT_EQ(io_maintenance(connect_only(), 1), ZELIO_NOT_PREPARED);
    int16_t unselected = connect_only();
    ASSERT_EQ(io_setup(unselected), 0);
    EXPECT_EQ(io_maintenance(unselected, 1), ZELIO_NO_DATABASE);
}

TEST_P(EngineLockReleaseTest, ALockIsReleasedByUnlockRewriteEndstartTheNextFetchAndClose) {
    load("CODE", {"SAAA       first", "SABC       second", "SABD       third"});
    Block b("CODE", 0, connect_std());
    ASSERT_EQ(io_open(b.data(), text_), 0);
    Block theirs("CODE", 0, connect_std());
    ASSERT_EQ(io_open(theirs.data(), text_), 0);
    auto their_lock_succeeds = [&] {
        theirs.set_record("SABC");
        EXPECT_EQ(io_start(theirs.data(), 0, 0, ZELIO_START_NOT_BELOW), 0);
        int16_t r = io_next(theirs.data(), 1);
        io_endstart(theirs.data());
        return r == 0;
    };
    const struct {
        const char* how;
        int16_t (*release)(Block&);
    } releases[] = {
        {"unlock", [](Block& x) { return io_unlock(x.data()); }},
        {"rewrite", [](Block& x) { return io_rewrite(x.data()); }},
        {"endstart", [](Block& x) { return io_endstart(x.data()); }},
        {"next fetch", [](Block& x) { return io_next(x.data(), 1); }},
    };
    for (const auto& r : releases) {
        b.set_record("SABC");
        ASSERT_EQ(io_start(b.data(), 0, 0, ZELIO_START_NOT_BELOW), 0);
        ASSERT_EQ(io_next(b.data(), 1), 0);
        EXPECT_FALSE(their_lock_succeeds()) << r.how;
        EXPECT_EQ(r.release(b), 0) << r.how;
        EXPECT_TRUE(their_lock_succeeds()) << r.how;
        io_endstart(b.data());
    }
    b.set_record("SABC");
    ASSERT_EQ(io_start(b.data(), 0, 0, ZELIO_START_NOT_BELOW), 0);
    ASSERT_EQ(io_next(b.data(), 1), 0);
    ASSERT_EQ(io_close(b.data()), 0);
    EXPECT_TRUE(their_lock_succeeds()) << "close";
}

INSTANTIATE_TEST_SUITE_P(
    EngineBetween, EngineLocksTest,
    ::testing::Combine(kStorages, ::testing::Values(Holder::kProcess, Holder::kConnection)),
    [](const auto& case_info) {
        return storage_name(std::get<0>(case_info.param)) +
               (std::get<1>(case_info.param) == Holder::kProcess ? "Processes" : "Connections");
    });

class EngineExclusiveHoldTest : public StorageTest {};
INSTANTIATE_TEST_SUITE_P(Storages, EngineExclusiveHoldTest, kStorages, StorageParamName());

TEST_P(EngineExclusiveHoldTest, ShutsOtherProcessesOutButLetsItsConnectionOpenAgain) {
    int16_t h = connect_std();
    Block matr("MATR", 0, h);
    char text[1] = {0};
    ASSERT_EQ(io_open_exclusive(matr.data(), text), 0);

    RunResult plain = run({zelio_tool(), "hold", "data", "std", "MATR"});
    EXPECT_EQ(plain.status, 1);
    EXPECT_NE(plain.err.find("84"), std::string::npos) << plain.err;
    RunResult exclusive = run({zelio_tool(), "hold", "data", "std", "MATR", "--exclusive"});
    EXPECT_EQ(exclusive.status, 1);
    EXPECT_NE(exclusive.err.find("88"), std::string::npos) << exclusive.err;

    EXPECT_EQ(io_open(matr.data(), text), 0) << "the program's second open of file 30";
    EXPECT_EQ(io_close(matr.data()), 0);
    EXPECT_EQ(run({zelio_tool(), "hold", "data", "std", "MATR"}).status, 1) << "still held";
}

}  // namespace
}  // namespace engine_test

namespace engine_test {
namespace {

// A lock-1 walk locks the record it returns, also when records come and go beside the walk.
class EngineChangingWalkTest : public StorageTest {
  protected:
    void SetUp() override {
        StorageTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        load("CODE", {"SAAA       first", "SABC       second", "SABD       third"});
    }
    // Whether another connection could lock `key` now.
    bool lockable_by_others(const std::string& key) {
        Block theirs("CODE", 0, connect_std());
        char text[1] = {0};
        EXPECT_EQ(io_open(theirs.data(), text), 0);
        theirs.set_record(key);
        EXPECT_EQ(io_start(theirs.data(), 0, 0, ZELIO_START_NOT_BELOW), 0);
        int16_t r = io_next(theirs.data(), 1);
        EXPECT_EQ(theirs.record().substr(0, key.size()), key);
        io_close(theirs.data());
        return r == 0;
    }
};

INSTANTIATE_TEST_SUITE_P(Storages, EngineChangingWalkTest, kStorages, StorageParamName());

TEST_P(EngineChangingWalkTest, TheRecordReturnedIsTheOneLocked) {
    const struct {
        const char* change;
        std::function<void()> make;
        std::string expected_next;
    } cases[] = {
        {"inserted behind the current record",
         [this] { insert_record("CODE", "SAAB       ", "SAAB       new"); }, "SAAB       new"},
        {"next record deleted", [this] { delete_record("CODE", "SABC       "); },
         "SABD       third"},
        {"next record changed",
         [this] { update_record("CODE", "SABC       ", "SABC       changed"); },
         "SABC       changed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.change);
        TearDown();
        SetUp();
        Block b("CODE", 0, connect_std());
        char text[1] = {0};
        ASSERT_EQ(io_open(b.data(), text), 0);
        b.set_record("");
        ASSERT_EQ(io_start(b.data(), 0, 0, ZELIO_START_NOT_BELOW), 0);
        ASSERT_EQ(io_next(b.data(), 1), 0);
        ASSERT_EQ(io_unlock(b.data()), 0);
        c.make();
        ASSERT_EQ(io_next(b.data(), 1), 0);
        EXPECT_EQ(b.trimmed_record(), c.expected_next);
        EXPECT_FALSE(lockable_by_others(c.expected_next.substr(0, 11)));
        ASSERT_EQ(io_unlock(b.data()), 0);
        EXPECT_TRUE(lockable_by_others(c.expected_next.substr(0, 11)));
    }
}

TEST_P(EngineChangingWalkTest, ALockedNextRecordDoesNotStopTheWalkOnceAnotherIsInsertedBeforeIt) {
    Block mine("CODE", 0, connect_std());
    Block theirs("CODE", 0, connect_std());
    char text[1] = {0};
    ASSERT_EQ(io_open(mine.data(), text), 0);
    ASSERT_EQ(io_open(theirs.data(), text), 0);
    theirs.set_record("SABC");
    ASSERT_EQ(io_start(theirs.data(), 0, 0, ZELIO_START_NOT_BELOW), 0);
    ASSERT_EQ(io_next(theirs.data(), 1), 0);

    mine.set_record("");
    ASSERT_EQ(io_start(mine.data(), 0, 0, ZELIO_START_NOT_BELOW), 0);
    ASSERT_EQ(io_next(mine.data(), 1), 0);
    insert_record("CODE", "SAAZ       ", "SAAZ       new");
    ASSERT_EQ(io_next(mine.data(), 1), 0);
    EXPECT_EQ(mine.trimmed_record(), "SAAZ       new");
    EXPECT_EQ(io_next(mine.data(), 1), ZELIO_LOCKED);
    ASSERT_EQ(io_unlock(theirs.data()), 0);
    ASSERT_EQ(io_next(mine.data(), 1), 0);
    EXPECT_EQ(mine.trimmed_record(), "SABC       second");
}

}  // namespace
}  // namespace engine_test
