// A walker that rewrites every record with lock 1 is killed at random moments: the database
// stays sound, every record is whole in its old or its new form, and a new walk completes the
// job. A rewrite is visible to other processes as soon as it has returned. The same with rewrites
// committed in groups.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "engine_fixture.h"
#include "walk_records.h"

namespace engine_test {
namespace {

constexpr int kRecords = 4000;

class EngineWalkTest : public StorageTest {
  protected:
    void SetUp() override {
        StorageTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        std::vector<std::string> lines;
        for (int i = 0; i < kRecords; ++i) lines.push_back(old_form(walk_key(i)));
        load("CODE", lines);
    }

    std::vector<std::string> walker_argv(bool pause = false) const {
        std::vector<std::string> argv = {engine_worker(), "walk", "data", "std", "CODE"};
        if (pause) argv.push_back("--pause");
        return argv;
    }

    // Checks the database; returns how many records have their new form.
    int check_records() {
        expect_sound();
        std::vector<std::string> keys = stored_keys("CODE");
        std::vector<std::string> records = stored_records("CODE");
        EXPECT_EQ(keys.size(), static_cast<size_t>(kRecords));
        int rewritten = 0;
        for (size_t i = 0; i < keys.size() && i < records.size(); ++i) {
            EXPECT_EQ(keys[i], walk_key(static_cast<int>(i)));
            if (records[i] == new_form(keys[i])) {
                ++rewritten;
            } else {
                EXPECT_EQ(records[i], old_form(keys[i])) << "record " << i << " is torn";
            }
        }
        return rewritten;
    }
};

INSTANTIATE_TEST_SUITE_P(Storages, EngineWalkTest, kStorages, StorageParamName());

TEST_P(EngineWalkTest, AWalkerKilledAtRandomMomentsLeavesEveryRecordWhole) {
    std::random_device device;
    unsigned seed = device();
    std::mt19937 random(seed);
    SCOPED_TRACE("seed " + std::to_string(seed));

    int rewritten = 0;
    for (int kill = 0; kill < 5; ++kill) {
        Process walker(walker_argv());
        // Let it rewrite some records, then kill it at a random moment in the middle of its work.
        int left = kRecords - rewritten;
        int wait_for = std::uniform_int_distribution<int>(1, std::max(1, left / 6))(random);
        for (int i = 0; i < wait_for; ++i) {
            std::string line = walker.read_line();
            ASSERT_EQ(line.rfind("rewrote ", 0), 0u) << line;
        }
        usleep(std::uniform_int_distribution<int>(0, 3000)(random));
        walker.kill_hard();
        ASSERT_EQ(walker.wait(), 128 + 9) << "killed before the end";
        await_sessions_gone(walker.pid());

        int now = check_records();
        EXPECT_GE(now, rewritten + wait_for);
        EXPECT_LT(now, kRecords);
        rewritten = now;
    }

    Process finisher(walker_argv());
    std::string line;
    int lines = 0;
    while ((line = finisher.read_line()) != "done" && !line.empty()) ++lines;
    EXPECT_EQ(line, "done");
    EXPECT_EQ(finisher.wait(), 0);
    EXPECT_EQ(lines, kRecords - rewritten) << "the new walk rewrites exactly what was left";
    EXPECT_EQ(check_records(), kRecords);
}

TEST_P(EngineWalkTest, ARewriteIsVisibleToOthersAsSoonAsItHasReturned) {
    Process walker(walker_argv(true));
    for (int i = 0; i < 3; ++i) {
        std::string key = walk_key(i);
        ASSERT_EQ(walker.read_line(), "rewrote " + key);
        // The walker now waits, in the middle of its lock-1 walk.
        EXPECT_EQ(stored_record("CODE", key), new_form(key));

        int16_t h = connect_std();
        Block b("CODE", 0, h);
        char text[1] = {0};
        ASSERT_EQ(io_open(b.data(), text), 0);
        b.set_record(key);
        ASSERT_EQ(io_read(b.data(), 0, 0), 0);
        EXPECT_EQ(b.trimmed_record(), new_form(key));
        // Its record lock went with the rewrite.
        ASSERT_EQ(io_start(b.data(), 0, 0, ZELIO_START_NOT_BELOW), 0);
        EXPECT_EQ(io_next(b.data(), 1), 0);
        ASSERT_EQ(io_endstart(b.data()), 0);
        EXPECT_EQ(io_disconnect(0, h), 0);

        // The walker keeps no transaction open between its calls (on SQLite no snapshot holds
        // the log back: a full checkpoint goes through).
        EXPECT_FALSE(others_keep_a_transaction());
        walker.write("\n");
    }
    walker.kill_hard();
    walker.wait();
}

// A walker that rewrites in commit groups, with history, killed at random moments: every
// group is in the database whole or not at all, so every record is whole, the history holds a
// row exactly for each rewritten record, every rewrite reported committed is there, and a new
// walk completes the job.
class EngineGroupWalkTest : public EngineTest {
  protected:
    static constexpr int kGroupRecords = 8000;

    void SetUp() override {
        EngineTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        std::vector<std::string> lines;
        for (int i = 0; i < kGroupRecords; ++i) lines.push_back(old_form(walk_key(i)));
        load("CODE", lines);
    }

    // Checks records and history; returns the keys of the rewritten records, in order.
    std::vector<std::string> check() {
        expect_sound();
        std::vector<std::string> keys = stored_keys("CODE");
        std::vector<std::string> records = stored_records("CODE");
        EXPECT_EQ(keys.size(), static_cast<size_t>(kGroupRecords));
        std::vector<std::string> rewritten;
        for (size_t i = 0; i < keys.size() && i < records.size(); ++i) {
            if (records[i] == new_form(keys[i])) {
                rewritten.push_back(keys[i]);
            } else {
                EXPECT_EQ(records[i], old_form(keys[i])) << "record " << i << " is torn";
            }
        }
        std::vector<std::string> recorded = history_rewrites("key");
        std::sort(recorded.begin(), recorded.end());
        EXPECT_TRUE(recorded == rewritten) << "history rows for exactly the rewritten records";
        std::vector<std::string> after = history_rewrites("record_after");
        std::vector<std::string> history_keys = history_rewrites("key");
        for (size_t i = 0; i < after.size() && i < history_keys.size(); ++i) {
            EXPECT_EQ(after[i], new_form(history_keys[i]));
        }
        return rewritten;
    }
};

TEST_F(EngineGroupWalkTest, AGroupedWalkerKilledAtRandomMomentsLosesOrKeepsWholeGroups) {
    std::random_device device;
    unsigned seed = device();
    std::mt19937 random(seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    const std::vector<std::string> argv = {engine_worker(), "groupwalk", "data", "std", "CODE"};
    // Small groups, so that the kills fall in every part of many of them.
    ASSERT_EQ(setenv("ZELIO_GROUP", "50", 1), 0);

    size_t rewritten = 0;
    for (int kill = 0; kill < 24; ++kill) {
        Process walker(argv);
        // Wait for a few committed rewrites, then kill it at a random moment: in a group, in a
        // commit, between groups.
        std::vector<std::string> committed;
        const int wait_for = std::uniform_int_distribution<int>(1, 60)(random);
        for (int i = 0; i < wait_for; ++i) {
            std::string line = walker.read_line();
            ASSERT_EQ(line.rfind("committed ", 0), 0u) << line;
            committed.push_back(line.substr(10));
        }
        usleep(std::uniform_int_distribution<int>(0, 8000)(random));
        walker.kill_hard();
        ASSERT_EQ(walker.wait(), 128 + 9) << "killed before the end";
        await_sessions_gone(walker.pid());

        std::vector<std::string> now = check();
        for (const std::string& key : committed) {
            EXPECT_TRUE(std::binary_search(now.begin(), now.end(), key)) << key << " was lost";
        }
        EXPECT_GT(now.size(), rewritten);
        ASSERT_LT(now.size(), static_cast<size_t>(kGroupRecords)) << "the walk was not cut";
        rewritten = now.size();
    }

    Process finisher(argv);
    std::string line;
    size_t lines = 0;
    while ((line = finisher.read_line()) != "done" && !line.empty()) ++lines;
    EXPECT_EQ(line, "done");
    EXPECT_EQ(finisher.wait(), 0);
    EXPECT_EQ(lines, kGroupRecords - rewritten) << "the new walk rewrites exactly what was left";
    EXPECT_EQ(check().size(), static_cast<size_t>(kGroupRecords));
}

}  // namespace
}  // namespace engine_test
