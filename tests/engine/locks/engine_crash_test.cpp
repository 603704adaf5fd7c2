// A walker that rewrites every record with lock 1 is killed at random moments: the database
// stays sound, every record is whole in its old or its new form, and a new walk completes the
// job. A rewrite is visible to other processes as soon as it has returned.
#include <unistd.h>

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

}  // namespace
}  // namespace engine_test
