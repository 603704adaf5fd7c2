// `zelio history` and `zelio undo` over what the engine records: a fix-like walk through the
// engine in a process of its own, then the history it left, and its undo record by record, on
// both storages.
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine_fixture.h"
#include "walk_records.h"

namespace engine_test {
namespace {

constexpr int kOld = 12;  // records the walk rewrites
constexpr int kNew = 3;   // records already in their new form, which it leaves

struct SessionRow {
    std::string id, began, program;
    int rewrites = -1;
};

class ZelioHistoryTest : public StorageTest {
  protected:
    void SetUp() override {
        StorageTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        std::vector<std::string> lines;
        for (int i = 0; i < kOld; ++i) lines.push_back(old_form(walk_key(i)));
        load("CODE", lines);
        // The new forms hold bytes of no character: put in as stored.
        for (int i = kOld; i < kOld + kNew; ++i) {
            insert_record("CODE", walk_key(i), new_form(walk_key(i)));
        }
    }

    RunResult zelio(std::vector<std::string> args) {
        args.insert(args.begin(), zelio_tool());
        return run(args);
    }
    std::string dump() {
        RunResult r = zelio({"dump", "data", "std", "CODE"});
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    }

    // The walk of engine_worker: every record rewritten from its old form to its new one by one
    // engine connection, as the fix does, in a session of its own.
    void fix() {
        RunResult r = run({engine_worker(), "walk", "data", "std", "CODE"});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        ASSERT_NE(r.out.find("done"), std::string::npos) << r.out;
    }

    // The sessions as `zelio history` lists them, below its heading.
    std::vector<SessionRow> sessions() {
        RunResult r = zelio({"history", "data", "std"});
        EXPECT_EQ(r.status, 0) << r.err;
        std::vector<SessionRow> out;
        std::istringstream lines(r.out);
        std::string line;
        std::getline(lines, line);
        if (line.rfind("no sessions", 0) == 0) return out;
        EXPECT_EQ(line.rfind("SESSION  BEGAN (UTC)", 0), 0u) << r.out;
        while (std::getline(lines, line)) {
            std::vector<std::string> cells;
            std::istringstream words(line);
            for (std::string w; words >> w;) cells.push_back(w);
            if (cells.size() < 8) {
                ADD_FAILURE() << "a short line: " << line;
                continue;
            }
            out.push_back({cells[0], cells[1] + " " + cells[2], cells[cells.size() - 3],
                           std::stoi(cells.back())});
        }
        return out;
    }

    // A station of engine_worker on `code` that rewrites each record of `key` to `record`.
    void rewrite_by_station(const std::string& code, const std::string& key,
                            const std::string& record) {
        Process station({engine_worker(), "station", "data", "std", code});
        station.write("lock " + key + "\n");
        ASSERT_EQ(station.read_line().rfind("0 ", 0), 0u);
        station.write("rewrite " + record + "\n");
        ASSERT_EQ(station.read_line(), "0");
    }
};

INSTANTIATE_TEST_SUITE_P(Storages, ZelioHistoryTest, kStorages, StorageParamName());

TEST_P(ZelioHistoryTest, ADatabaseWithoutHistoryTablesHasNoSessions) {
    if (on_server()) {
        server().query("DROP TABLE " + qualified_table("zelio_history_rewrites") + ", " +
                       qualified_table("zelio_history_sessions"));
    } else {
        sql("DROP TABLE zelio_history_rewrites");
        sql("DROP TABLE zelio_history_sessions");
    }
    EXPECT_EQ(sessions().size(), 0u);
    RunResult prune = zelio({"history", "data", "std", "--prune-before", "2100-01-01"});
    EXPECT_EQ(prune.status, 0) << prune.err;
    EXPECT_EQ(prune.out.rfind("removed 0 sessions", 0), 0u) << prune.out;
    EXPECT_EQ(zelio({"history", "data", "std", "--session", "1"}).status, 1);
    EXPECT_EQ(zelio({"undo", "data", "std", "1"}).status, 1);
}

TEST_F(EngineTest, HistoryAndUndoRefuseWrongUsage) {
    const std::vector<std::vector<std::string>> cases = {
        {"history", "data"},
        {"history", "data", "std", "--session"},
        {"history", "data", "std", "--session", "x1"},
        {"history", "data", "std", "--session", "0"},
        {"history", "data", "std", "--session", "1", "--prune-before", "2026-01-01"},
        {"history", "data", "std", "--dry-run"},
        {"history", "data", "std", "--prune-before", "2026-1-01"},
        {"history", "data", "std", "--prune-before", "2026-02-30"},
        {"history", "data", "std", "--prune-before", "2025-02-29"},
        {"history", "data", "std", "--prune-before", "2026-13-01"},
        {"history", "data", "std", "--prune-before", "2026-01-01 24:00:00"},
        {"history", "data", "std", "--prune-before", "2026-01-01T10:00:00"},
        {"history", "data", "std", "--prune-before", "2026-01-01' OR 1=1 --"},
        {"history", "data", "std", "--prune-before", ""},
        {"undo", "data", "std"},
        {"undo", "data", "std", "-3"},
        {"undo", "data", "std", "three"},
        {"undo", "data", "std", "3", "--session", "3"},
    };
    for (std::vector<std::string> args : cases) {
        std::vector<std::string> argv = args;
        argv.insert(argv.begin(), zelio_tool());
        RunResult r = run(argv);
        EXPECT_EQ(r.status, 2) << testing::PrintToString(args) << r.out;
        EXPECT_NE(r.err.find("usage: zelio " + args[0]), std::string::npos) << r.err;
    }
    for (std::string date : {"2024-02-29", "2026-12-31 23:59:59"}) {
        RunResult r = run({zelio_tool(), "history", "data", "std", "--prune-before", date});
        EXPECT_EQ(r.status, 0) << date << r.err;
    }
}

}  // namespace
}  // namespace engine_test
