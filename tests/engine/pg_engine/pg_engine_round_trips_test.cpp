// The round trips of the engine's walks on the server, counted by its sessions in the trace: a
// walk without locks waits once per record; the retention fix's walk (lock 1, a rewrite or an
// unlock of every record) twice per record, whatever share it rewrites, and a rewrite with its
// commit and unlock costs no more than an unlock; in commit groups it reads ahead, locked, in
// batches of 256 records. Fixed costs (connecting, opening the file, the end of the walk) are
// taken out by comparing walks of two lengths.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "pg_test_server.h"
#include "zelio32.h"

namespace {

using pg_test::File;
using pg_test::PgTest;
using pg_test::TestDatabase;

enum class Walk {
    kUnlocked,          // io_next lock 0
    kFixHalfRewritten,  // lock 1, every other record rewritten, io_unlock after each
    kFixAllRewritten,   // lock 1, every record rewritten, io_unlock after each
    kFixNoneRewritten,  // lock 1, io_unlock after each
    kGroupedHalf,       // as kFixHalfRewritten, in commit groups (io_groupOpen)
    kGroupedAll,        // as kFixAllRewritten, in commit groups
    kGroupedNone,       // as kFixNoneRewritten, in group mode
};

class PgEngineRoundTripsTest : public PgTest {
  protected:
    void SetUp() override {
        setenv("ZELIO_STORAGE", "postgresql", 1);
        // Groups end by their size only, so that the count does not depend on the pace.
        setenv("ZELIO_GROUP_MS", "60000", 1);
        PgTest::SetUp();
    }

    // Round trips of every server session of one walk over `n` records, from connecting to
    // disconnecting.
    long walk(int n, Walk kind) {
        File f{"PL", 0, 4, {}};
        for (int i = 0; i < n; ++i) {
            char key[16];
            std::snprintf(key, sizeof key, "%04d", i);
            f.records.emplace_back(key, std::string(key) + " a record");
        }
        const std::string dir =
            "/srv/engine-trips/" + std::to_string(getpid()) + "/" + std::to_string(++databases_);
        TestDatabase db(*admin_, dir, "AB", {f});
        namespace fs = std::filesystem;
        const fs::path trace =
            fs::temp_directory_path() / ("zelio-engine-trips-" + std::to_string(getpid()) + ".trc");
        fs::remove(trace);
        setenv("ZELIO_TRACE_FILE", trace.c_str(), 1);
        TRACE_Init();
        for (int level = 2; level <= 8; ++level) TRACE_Enable(static_cast<int16_t>(level), 0);

        int16_t handle = 0;
        EXPECT_EQ(io_connect(0, &handle), ZELIO_OK);
        EXPECT_EQ(io_setup(handle), ZELIO_OK);
        std::vector<char> directory(dir.begin(), dir.end());
        directory.push_back('\0');
        char prefix[] = "AB";
        EXPECT_EQ(io_setDirectory(handle, directory.data(), prefix), ZELIO_OK);
        const bool grouped =
            kind == Walk::kGroupedHalf || kind == Walk::kGroupedAll || kind == Walk::kGroupedNone;
        if (grouped) {
            EXPECT_EQ(io_groupOpen(handle), ZELIO_OK);
        }
        std::array<uint8_t, ZELIO_BLOCK_SIZE> block{};
        std::memcpy(block.data() + ZELIO_OFF_FILE_CODE, "PL  ", 4);
        block[ZELIO_OFF_CONNECTION] = static_cast<uint8_t>(handle);
        block[ZELIO_OFF_CONNECTION + 1] = static_cast<uint8_t>(handle >> 8);
        char empty[] = "";
        EXPECT_EQ(io_open(block.data(), empty), ZELIO_OK);
        std::memset(block.data() + ZELIO_OFF_RECORD, ' ', ZELIO_RECORD_SIZE);
        EXPECT_EQ(io_start(block.data(), 0, 0, ZELIO_START_NOT_BELOW), ZELIO_OK);
        const int16_t lock = kind == Walk::kUnlocked ? 0 : 1;
        int examined = 0;
        for (;; ++examined) {
            const int16_t r = io_next(block.data(), lock);
            if (r == ZELIO_END_OF_FILE) break;
            EXPECT_EQ(r, ZELIO_OK);
            if (r != ZELIO_OK) break;
            if (kind == Walk::kFixAllRewritten || kind == Walk::kGroupedAll ||
                ((kind == Walk::kFixHalfRewritten || kind == Walk::kGroupedHalf) &&
                 examined % 2 == 0)) {
                block[ZELIO_OFF_RECORD + 5] = 'A';  // "a record" becomes "A record"
                EXPECT_EQ(io_rewrite(block.data()), ZELIO_OK);
            }
            if (lock == 1) {
                EXPECT_EQ(io_unlock(block.data()), ZELIO_OK);
            }
        }
        EXPECT_EQ(examined, n);
        EXPECT_EQ(io_endstart(block.data()), ZELIO_OK);
        EXPECT_EQ(io_close(block.data()), ZELIO_OK);
        if (grouped) {
            int32_t number = 0;
            int16_t code = 0;
            int outcomes = 0;
            while (io_groupOutcome(handle, &number, &code) == ZELIO_OK) {
                EXPECT_EQ(code, ZELIO_OK) << number;
                ++outcomes;
            }
            EXPECT_EQ(outcomes, kind == Walk::kGroupedAll    ? n
                                : kind == Walk::kGroupedNone ? 0
                                                             : (n + 1) / 2);
        }
        EXPECT_EQ(io_disconnect(0, handle), ZELIO_OK);
        TRACE_Stop();
        unsetenv("ZELIO_TRACE_FILE");

        const long expected_rewrites =
            kind == Walk::kFixAllRewritten || kind == Walk::kGroupedAll     ? n
            : kind == Walk::kFixHalfRewritten || kind == Walk::kGroupedHalf ? (n + 1) / 2
                                                                            : 0;
        EXPECT_EQ(admin_->query("SELECT count(*) FROM " + admin_->identifier(db.schema()) +
                                ".\"PL\" WHERE substr(record, 6, 1) = 'A'"),
                  std::vector<std::string>{std::to_string(expected_rewrites)});

        std::ifstream in(trace);
        std::string line;
        const std::string marker = "database server session ends after ";
        long trips = 0;
        int sessions = 0;
        while (std::getline(in, line)) {
            const size_t at = line.find(marker);
            if (at == std::string::npos) continue;
            trips += std::atol(line.c_str() + at + marker.size());
            ++sessions;
        }
        fs::remove(trace);
        EXPECT_GT(sessions, 0);
        return trips;
    }

    int databases_ = 0;
};

TEST_F(PgEngineRoundTripsTest, RoundTripsPerRecordExamined) {
    const struct {
        Walk kind;
        const char* name;
        long per_record;
    } cases[] = {
        {Walk::kUnlocked, "walk without locks", 1},
        {Walk::kFixHalfRewritten, "fix, half rewritten", 2},
        {Walk::kFixAllRewritten, "fix, all rewritten", 2},
        {Walk::kFixNoneRewritten, "fix, none rewritten", 2},
    };
    for (const auto& c : cases) {
        const long short_walk = walk(4, c.kind);
        const long long_walk = walk(12, c.kind);
        EXPECT_EQ(long_walk - short_walk, 8 * c.per_record)
            << c.name << ": " << short_walk << " and " << long_walk;
    }
}

// In commit groups (of 1,000 rewrites) a walk of a few thousand records waits once per batch
// of 256 and once per group: a rewrite is sent without waiting, an unlock goes out with the
// group's commit.
TEST_F(PgEngineRoundTripsTest, GroupedWalkWaitsOncePerBatchAndPerGroup) {
    const long short_walk = walk(200, Walk::kGroupedAll);
    const long long_walk = walk(3200, Walk::kGroupedAll);
    // 200 records: 1 batch, 1 group; 3,200: 13 batches, 4 groups (three full, and the last
    // ended by the close).
    EXPECT_EQ(long_walk - short_walk, (13 - 1) + (4 - 1)) << short_walk << " and " << long_walk;
    // Half of them rewritten: the same batches, and 1,600 rewrites in 2 groups; the unlocks of
    // the others ride on the walk's exchanges.
    const long short_half = walk(200, Walk::kGroupedHalf);
    const long half = walk(3200, Walk::kGroupedHalf);
    EXPECT_EQ(half - short_half, (13 - 1) + (2 - 1)) << short_half << " and " << half;
    EXPECT_LE(static_cast<double>(half) / 3200, 0.05) << half;
    // None rewritten, no group: per batch its exchange alone. The next batch is read as the
    // last record of one is handed out, so the unlock of that record rides on it too.
    const long short_none = walk(200, Walk::kGroupedNone);
    const long none = walk(3200, Walk::kGroupedNone);
    EXPECT_EQ(none - short_none, 13 - 1) << short_none << " and " << none;
    EXPECT_LE(static_cast<double>(long_walk) / 3200, 0.05) << long_walk;
}

// A group of which one rewrite finds its record gone (deleted behind the walk by a tool that
// takes no record lock) commits the others; the session stays the one stored, and the rewrite
// made after the group, committed alone, takes the next number in it.
TEST_F(PgEngineRoundTripsTest, AGroupPartlyCommittedKeepsItsHistorySession) {
    File f{"PL", 0, 4, {}};
    for (const char* key : {"0000", "0001", "0002", "0003"})
        f.records.emplace_back(key, std::string(key) + " a record");
    const std::string dir = "/srv/engine-partial/" + std::to_string(getpid());
    TestDatabase db(*admin_, dir, "AB", {f});
    const std::string schema = admin_->identifier(db.schema());

    int16_t handle = 0;
    ASSERT_EQ(io_connect(0, &handle), ZELIO_OK);
    ASSERT_EQ(io_setup(handle), ZELIO_OK);
    std::vector<char> directory(dir.begin(), dir.end());
    directory.push_back('\0');
    char prefix[] = "AB";
    ASSERT_EQ(io_setDirectory(handle, directory.data(), prefix), ZELIO_OK);
    ASSERT_EQ(io_groupOpen(handle), ZELIO_OK);
    std::array<uint8_t, ZELIO_BLOCK_SIZE> block{};
    std::memcpy(block.data() + ZELIO_OFF_FILE_CODE, "PL  ", 4);
    block[ZELIO_OFF_CONNECTION] = static_cast<uint8_t>(handle);
    block[ZELIO_OFF_CONNECTION + 1] = static_cast<uint8_t>(handle >> 8);
    char empty[] = "";
    ASSERT_EQ(io_open(block.data(), empty), ZELIO_OK);
    std::memset(block.data() + ZELIO_OFF_RECORD, ' ', ZELIO_RECORD_SIZE);
    ASSERT_EQ(io_start(block.data(), 0, 0, ZELIO_START_NOT_BELOW), ZELIO_OK);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(io_next(block.data(), 1), ZELIO_OK);
        if (i == 1) admin_->query("DELETE FROM " + schema + ".\"PL\" WHERE key = '\\x30303031'");
        block[ZELIO_OFF_RECORD + 5] = 'A';
        ASSERT_EQ(io_rewrite(block.data()), ZELIO_OK);  // accepted into the group
        ASSERT_EQ(io_unlock(block.data()), ZELIO_OK);
    }
    EXPECT_EQ(io_groupClose(handle), ZELIO_NOT_FOUND);
    const std::pair<int32_t, int16_t> expected[] = {
        {1, ZELIO_OK}, {2, ZELIO_NOT_FOUND}, {3, ZELIO_OK}};
    for (const auto& [number, code] : expected) {
        int32_t n = 0;
        int16_t c = -1;
        ASSERT_EQ(io_groupOutcome(handle, &n, &c), ZELIO_OK);
        EXPECT_EQ(n, number);
        EXPECT_EQ(c, code) << number;
    }
    // Out of group mode: committed before it returns.
    ASSERT_EQ(io_next(block.data(), 1), ZELIO_OK);
    block[ZELIO_OFF_RECORD + 5] = 'A';
    EXPECT_EQ(io_rewrite(block.data()), ZELIO_OK);
    EXPECT_EQ(io_endstart(block.data()), ZELIO_OK);
    EXPECT_EQ(io_close(block.data()), ZELIO_OK);
    EXPECT_EQ(io_disconnect(0, handle), ZELIO_OK);

    EXPECT_EQ(admin_->query("SELECT count(*) FROM " + schema + ".zelio_history_sessions"),
              std::vector<std::string>{"1"});
    EXPECT_EQ(admin_->query("SELECT string_agg(seq::text || ':' || encode(key, 'escape'), ',' "
                            "ORDER BY seq) FROM " +
                            schema + ".zelio_history_rewrites"),
              std::vector<std::string>{"1:0000,2:0002,3:0003"});
    EXPECT_EQ(admin_->query("SELECT string_agg(encode(key, 'escape'), ',' ORDER BY key) FROM " +
                            schema + ".\"PL\" WHERE substr(record, 6, 1) = 'A'"),
              std::vector<std::string>{"0000,0002,0003"});
}

}  // namespace
