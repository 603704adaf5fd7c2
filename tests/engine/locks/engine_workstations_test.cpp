// Two workstations of one installation: separate processes, each with its own engine connection,
// working on the same database. What one does, the other must see and respect: the lock-out on
// file 30 (MATR), a record lock, a rewrite.
#include <memory>
#include <string>

#include "engine_fixture.h"

namespace engine_test {
namespace {

// A workstation: engine_worker station, driven line by line.
class Workstation {
  public:
    Workstation()
        : process_(std::vector<std::string>{engine_worker(), "station", "data", "std", "CODE"}) {}
    // Sends one command; its answer line.
    std::string ask(const std::string& command) {
        process_.write(command + "\n");
        return process_.read_line();
    }
    // Killed; returns its end status.
    int end() {
        process_.kill_hard();
        return process_.wait();
    }
    pid_t pid() const { return process_.pid(); }

  private:
    Process process_;
};

class EngineWorkstationsTest : public StorageTest {
  protected:
    void SetUp() override {
        StorageTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        load("CODE", {"SAAA       first", "SABC       second", "SABD       third"});
        one_ = std::make_unique<Workstation>();
        two_ = std::make_unique<Workstation>();
    }
    void TearDown() override {
        one_.reset();
        two_.reset();
        StorageTest::TearDown();
    }
    std::unique_ptr<Workstation> one_, two_;
};

INSTANTIATE_TEST_SUITE_P(Storages, EngineWorkstationsTest, kStorages, StorageParamName());

const std::string kHeldExclusive = std::to_string(ZELIO_HELD_EXCLUSIVE);
const std::string kInUse = std::to_string(ZELIO_IN_USE);
const std::string kLocked = std::to_string(ZELIO_LOCKED);

TEST_P(EngineWorkstationsTest, TheFirstToHoldFile30ShutsTheOtherOut) {
    ASSERT_EQ(one_->ask("exclusive MATR"), "0");
    EXPECT_EQ(two_->ask("exclusive MATR"), kInUse);
    EXPECT_EQ(two_->ask("open MATR"), kHeldExclusive);
    EXPECT_EQ(two_->ask("exclusive DEPT"), "0") << "other files stay free";
    ASSERT_EQ(one_->ask("close MATR"), "0");
    EXPECT_EQ(two_->ask("exclusive MATR"), "0");
    EXPECT_EQ(one_->ask("exclusive MATR"), kInUse);
    // A workstation that goes away without closing leaves nothing behind.
    EXPECT_EQ(two_->end(), 128 + 9);
    await_sessions_gone(two_->pid());
    EXPECT_EQ(one_->ask("exclusive MATR"), "0");
}

TEST_P(EngineWorkstationsTest, ARecordLockedByOneIsRefusedToTheOtherWith90) {
    ASSERT_EQ(one_->ask("lock SABC"), "0 SABC       second");
    EXPECT_EQ(two_->ask("lock SABC"), kLocked + " SABC");
    EXPECT_EQ(two_->ask("read SABC"), "0 SABC       second") << "reading needs no lock";
    EXPECT_EQ(two_->ask("lock SABD"), "0 SABD       third") << "other records stay free";
    EXPECT_EQ(two_->ask("unlock"), "0");
    ASSERT_EQ(one_->ask("unlock"), "0");
    EXPECT_EQ(two_->ask("lock SABC"), "0 SABC       second");
    EXPECT_EQ(one_->ask("lock SABC"), kLocked + " SABC");
    EXPECT_EQ(two_->end(), 128 + 9);
    await_sessions_gone(two_->pid());
    EXPECT_EQ(one_->ask("lock SABC"), "0 SABC       second") << "the killed one's lock is gone";
}

TEST_P(EngineWorkstationsTest, ARewriteByOneIsSeenByTheOthersNextRead) {
    ASSERT_EQ(two_->ask("read SABC"), "0 SABC       second");
    ASSERT_EQ(one_->ask("lock SABC"), "0 SABC       second");
    ASSERT_EQ(one_->ask("rewrite SABC       rewritten by one"), "0");
    EXPECT_EQ(two_->ask("read SABC"), "0 SABC       rewritten by one");
    EXPECT_EQ(two_->ask("lock SABC"), "0 SABC       rewritten by one")
        << "the rewrite released the lock";
    ASSERT_EQ(two_->ask("rewrite SABC       and by two"), "0");
    EXPECT_EQ(one_->ask("read SABC"), "0 SABC       and by two");
    EXPECT_EQ(stored_record("CODE", "SABC       "), "SABC       and by two");
}

}  // namespace
}  // namespace engine_test
