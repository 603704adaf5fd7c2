// `zelio history` and `zelio undo` over what the engine records: a fix-like walk through the
// engine in a process of its own, then the history it left, and its undo record by record, on
// both storages.
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <random>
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

// The present second in the history's form, "YYYY-MM-DD HH:MM:SS".
std::string utc_now() {
    time_t now = time(nullptr);
    struct tm parts;
    gmtime_r(&now, &parts);
    char text[32];
    strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
    return text;
}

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

TEST_P(ZelioHistoryTest, AFixIsOneSessionWithEachOfItsRewrites) {
    RunResult empty = zelio({"history", "data", "std"});
    EXPECT_EQ(empty.status, 0) << empty.err;
    EXPECT_EQ(empty.out.rfind("no sessions in the history of ", 0), 0u) << empty.out;

    fix();
    std::vector<SessionRow> rows = sessions();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].program, "engine_worker");
    EXPECT_EQ(rows[0].rewrites, kOld);

    RunResult r = zelio({"history", "data", "std", "--session", rows[0].id});
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream lines(r.out);
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line.rfind("SEQ  TIME (UTC)", 0), 0u) << line;
    for (int i = 0; i < kOld; ++i) {
        ASSERT_TRUE(std::getline(lines, line)) << r.out;
        std::istringstream words(line);
        std::string seq, day, time, file, key;
        words >> seq >> day >> time >> file >> key;
        EXPECT_EQ(seq, std::to_string(i + 1));
        EXPECT_GE(day + " " + time, rows[0].began);
        EXPECT_EQ(file, "CODE");
        EXPECT_EQ(key, walk_key(i).substr(0, 7));
    }
    EXPECT_FALSE(std::getline(lines, line)) << line;

    RunResult unknown = zelio({"history", "data", "std", "--session", "999"});
    EXPECT_EQ(unknown.status, 1);
    EXPECT_NE(unknown.err.find("no session 999"), std::string::npos) << unknown.err;

    if (!on_server()) {  // a backup of the file keeps the history with it
        const std::string copy = root() + "/copy.sqlite";
        ASSERT_EQ(zelio({"backup", "data", "std", copy}).status, 0);
        RunResult count =
            run({sqlite3_shell(), copy, "select count(*) from zelio_history_rewrites"});
        EXPECT_EQ(count.out, std::to_string(kOld) + "\n") << count.err;
    }
}

TEST_P(ZelioHistoryTest, UndoRestoresTheTableAndCanItselfBeUndone) {
    const std::string before = dump();
    fix();
    const std::string fixed = dump();
    ASSERT_NE(fixed, before);
    const std::string session = sessions().at(0).id;

    RunResult dry = zelio({"undo", "data", "std", session, "--dry-run"});
    EXPECT_EQ(dry.status, 0) << dry.out << dry.err;
    EXPECT_NE(dry.out.find(std::to_string(kOld) + " would be restored"), std::string::npos)
        << dry.out;
    EXPECT_EQ(dump(), fixed) << "a dry run rewrites nothing";
    EXPECT_EQ(sessions().size(), 1u);

    RunResult undo = zelio({"undo", "data", "std", session});
    EXPECT_EQ(undo.status, 0) << undo.out << undo.err;
    EXPECT_NE(undo.out.find(std::to_string(kOld) + " restored, 0 already as before, 0 left"),
              std::string::npos)
        << undo.out;
    EXPECT_EQ(dump(), before) << "byte for byte as before the fix";
    expect_sound();

    // The undo is a session of its own, made by the tool.
    std::vector<SessionRow> rows = sessions();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].program, "zelio");
    EXPECT_EQ(rows[1].rewrites, kOld);

    // Run again, it finds everything as it was and records nothing.
    RunResult again = zelio({"undo", "data", "std", session});
    EXPECT_EQ(again.status, 0) << again.out << again.err;
    EXPECT_NE(again.out.find("0 restored, " + std::to_string(kOld) + " already as before, 0 left"),
              std::string::npos)
        << again.out;
    EXPECT_EQ(dump(), before);
    EXPECT_EQ(sessions().size(), 2u);

    // The undo of the undo gives the fixed table back.
    RunResult redo = zelio({"undo", "data", "std", rows[1].id});
    EXPECT_EQ(redo.status, 0) << redo.out << redo.err;
    EXPECT_EQ(dump(), fixed);
}

TEST_P(ZelioHistoryTest, UndoLeavesWhatChangedSinceAndNamesIt) {
    fix();
    const std::string session = sessions().at(0).id;

    const std::string changed = walk_key(3), removed = walk_key(5), locked = walk_key(7);
    rewrite_by_station("CODE", changed.substr(0, 7), changed + "CHANGED AFTER THE FIX");
    delete_record("CODE", removed);
    Process holder({engine_worker(), "lock", "data", "std", "CODE", locked.substr(0, 7)});
    ASSERT_EQ(holder.read_line(), "locked " + locked.substr(0, 7));

    const std::string expected_left =
        "left CODE K000007: locked by another user\n"
        "left CODE K000005: removed\n"
        "left CODE K000003: changed since\n";
    RunResult dry = zelio({"undo", "data", "std", session, "--dry-run"});
    EXPECT_EQ(dry.status, 1) << dry.out << dry.err;
    EXPECT_EQ(dry.out.rfind(expected_left, 0), 0u) << dry.out;
    EXPECT_NE(dry.out.find(std::to_string(kOld - 3) + " would be restored, 0 already as before, "
                                                      "3 would be left"),
              std::string::npos)
        << dry.out;

    RunResult undo = zelio({"undo", "data", "std", session});
    EXPECT_EQ(undo.status, 1) << undo.out << undo.err;
    EXPECT_EQ(undo.out.rfind(expected_left, 0), 0u) << undo.out;
    EXPECT_NE(undo.out.find(std::to_string(kOld - 3) + " restored, 0 already as before, 3 left"),
              std::string::npos)
        << undo.out;

    // Everything else is back as before; the three are as they were left.
    std::vector<std::string> records = stored_records("CODE");
    ASSERT_EQ(records.size(), static_cast<size_t>(kOld + kNew - 1));
    for (const std::string& record : records) {
        std::string key = record.substr(0, 11);
        if (key == changed) {
            EXPECT_EQ(record, changed + "CHANGED AFTER THE FIX");
        } else if (key == locked) {
            EXPECT_EQ(record, new_form(key));
        } else {
            EXPECT_EQ(record, key < walk_key(kOld) ? old_form(key) : new_form(key)) << key;
        }
    }

    // Once the lock is gone, a second run restores the one left for it.
    holder.kill_hard();
    holder.wait();
    await_sessions_gone(holder.pid());
    RunResult rest = zelio({"undo", "data", "std", session});
    EXPECT_EQ(rest.status, 1) << rest.out;
    EXPECT_NE(
        rest.out.find("1 restored, " + std::to_string(kOld - 3) + " already as before, 2 left"),
        std::string::npos)
        << rest.out;
    EXPECT_EQ(stored_record("CODE", locked), old_form(locked));
}

TEST_P(ZelioHistoryTest, TheUndoOfAFixKilledHalfwayRestoresWhatItCommitted) {
    const std::string before = dump();
    std::random_device device;
    const unsigned seed = device();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    const int committed = std::uniform_int_distribution<int>(1, kOld - 1)(random);

    Process walker({engine_worker(), "walk", "data", "std", "CODE", "--pause"});
    for (int i = 0; i < committed; ++i) {
        ASSERT_EQ(walker.read_line(), "rewrote " + walk_key(i));
        if (i + 1 < committed) walker.write("\n");
    }
    walker.kill_hard();
    walker.wait();
    await_sessions_gone(walker.pid());

    std::vector<SessionRow> rows = sessions();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].rewrites, committed);
    RunResult undo = zelio({"undo", "data", "std", rows[0].id});
    EXPECT_EQ(undo.status, 0) << undo.out << undo.err;
    EXPECT_EQ(dump(), before);
}

TEST_P(ZelioHistoryTest, AFixOfThousandsOfRecordsIsUndoneWhole) {
    // More rewrites than the undo reads with their images at once.
    std::vector<std::string> lines;
    for (int i = kOld + kNew; i < 2600; ++i) lines.push_back(old_form(walk_key(i)));
    load("CODE", lines);
    const std::string before = dump();
    fix();
    ASSERT_EQ(sessions().at(0).rewrites, 2600 - kNew);
    RunResult undo = zelio({"undo", "data", "std", sessions().at(0).id});
    EXPECT_EQ(undo.status, 0) << undo.out << undo.err;
    EXPECT_EQ(dump(), before);
}

TEST_P(ZelioHistoryTest, ARecordRewrittenTwiceInASessionGoesBackToItsFirstImage) {
    const std::string key = walk_key(2);
    {
        Process station({engine_worker(), "station", "data", "std", "CODE"});
        for (std::string text : {"SECOND", "THIRD"}) {
            station.write("lock K000002\n");
            ASSERT_EQ(station.read_line().rfind("0 ", 0), 0u);
            station.write("rewrite " + key + text + "\n");
            ASSERT_EQ(station.read_line(), "0");
        }
    }
    const std::string session = sessions().at(0).id;
    ASSERT_EQ(sessions().at(0).rewrites, 2);

    RunResult undo = zelio({"undo", "data", "std", session});
    EXPECT_EQ(undo.status, 0) << undo.out << undo.err;
    EXPECT_EQ(stored_record("CODE", key), old_form(key));
    // Run again, the newer rewrite finds the image before the older one: nothing to do.
    RunResult again = zelio({"undo", "data", "std", session});
    EXPECT_EQ(again.status, 0) << again.out << again.err;
    EXPECT_NE(again.out.find("0 restored, 2 already as before, 0 left"), std::string::npos)
        << again.out;
}

TEST_P(ZelioHistoryTest, AnImagelessRewriteOfTheUidFileIsLeft) {
    load("UID", {"ALICE                         SECRET-1"});
    rewrite_by_station("UID", "ALICE", std::string("ALICE") + std::string(25, ' ') + "SECRET-2");
    const std::string session = sessions().at(0).id;
    RunResult r = zelio({"undo", "data", "std", session});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(r.out.rfind("left UID ALICE: no record image kept\n", 0), 0u) << r.out;
    EXPECT_EQ(r.out.find("SECRET"), std::string::npos) << r.out;
    EXPECT_EQ(stored_record("UID", "ALICE" + std::string(25, ' ')),
              "ALICE" + std::string(25, ' ') + "SECRET-2");
}

TEST_P(ZelioHistoryTest, UndoStopsBeforeAnythingWhileAFileIsHeldExclusively) {
    fix();
    const std::string fixed = dump();
    const std::string session = sessions().at(0).id;
    Process hold({zelio_tool(), "hold", "data", "std", "CODE", "--exclusive"});
    ASSERT_EQ(hold.read_line(), "holding CODE");

    RunResult r = zelio({"undo", "data", "std", session});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.err.find("held exclusively"), std::string::npos) << r.err;
    hold.kill_hard();
    hold.wait();
    await_sessions_gone(hold.pid());
    EXPECT_EQ(dump(), fixed);

    RunResult unknown = zelio({"undo", "data", "std", "999"});
    EXPECT_EQ(unknown.status, 1);
    EXPECT_NE(unknown.err.find("no session 999 in the history of"), std::string::npos)
        << unknown.err;
}

TEST_P(ZelioHistoryTest, PruneRemovesOnlyTheOlderSessions) {
    fix();
    // The next session begins in a later second than the first.
    const std::string first_began = sessions().at(0).began;
    while (utc_now() <= first_began.substr(0, 19)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    rewrite_by_station("CODE", "K000013", walk_key(13) + "LATER");
    std::vector<SessionRow> rows = sessions();
    ASSERT_EQ(rows.size(), 2u);
    const std::string cut = rows[1].began.substr(0, 19);  // "YYYY-MM-DD HH:MM:SS"
    ASSERT_LT(rows[0].began, cut);

    RunResult none = zelio({"history", "data", "std", "--prune-before", "2000-01-01"});
    EXPECT_EQ(none.status, 0) << none.err;
    EXPECT_EQ(none.out.rfind("removed 0 sessions that began before 2000-01-01", 0), 0u) << none.out;
    EXPECT_EQ(sessions().size(), 2u);

    RunResult r = zelio({"history", "data", "std", "--prune-before", cut});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("removed 1 session that began before " + cut, 0), 0u) << r.out;
    rows = sessions();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].rewrites, 1);
    EXPECT_EQ(zelio({"history", "data", "std", "--session", rows[0].id}).status, 0);
}

TEST_P(ZelioHistoryTest, ADatabaseWithoutHistoryTablesHasNoSessions) {
    drop_history();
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
        {"history", "data", "std", "--session", ""},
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
