// The storage on the server: finding a database through the catalogue, reading, walking and
// replacing records with any bytes in their keys, and tables that are not as they should be.
#include "storage/postgresql/pg_storage.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "pg_test_server.h"
#include "storage/history.h"
#include "storage/locks.h"
#include "storage/postgresql/pg_locks.h"
#include "trace.h"
#include "zelio32.h"

namespace {

using pg_test::File;
using pg_test::PgTest;
using pg_test::TestDatabase;
using zelio::Locks;
using zelio::Result;
using zelio::Storage;
using zelio::Table;

std::string unique_directory(const std::string& base) {
    return base + "/" + std::to_string(getpid()) + "/" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
}

class PgStorageTest : public PgTest {
  protected:
    // Finds and opens the database at (directory, prefix).
    void open(const std::string& directory, const std::string& prefix) {
        std::string identity;
        ASSERT_EQ(zelio::find_postgresql(directory, prefix, &identity), ZELIO_OK);
        ASSERT_EQ(zelio::open_postgresql(identity, &locks_, &storage_), ZELIO_OK);
    }
    std::unique_ptr<Table> table(const std::string& code, int16_t subtype = 0) {
        int key_length = 0;
        EXPECT_EQ(storage_->describe(code, subtype, &key_length), ZELIO_OK);
        std::unique_ptr<Table> t;
        EXPECT_EQ(storage_->open_table(code, subtype, &t), ZELIO_OK);
        return t;
    }
    std::unique_ptr<Locks> locks_;
    std::unique_ptr<Storage> storage_;
};

TEST_F(PgStorageTest, CatalogueFindsTheDatabaseByNormalisedDirectory) {
    // Quotes, backslashes and a statement's end in the directory reach the server as a value.
    const std::string hostile = unique_directory("/srv/it's \"ours\"; DROP TABLE x;--");
    TestDatabase db(*admin_, hostile, "AB", {{"PL", 0, 4, {}}});
    std::string backslashed = hostile;
    std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
    const struct {
        std::string directory, prefix;
        int expected;
    } cases[] = {
        {hostile, "AB", ZELIO_OK},
        {backslashed + "   ", "AB  ", ZELIO_OK},
        {hostile, "AC", ZELIO_NO_DATABASE},
        {hostile + "//", "AB", ZELIO_OK},  // a trailing separator names the same directory
        {"/srv/nothing here", "AB", ZELIO_NO_DATABASE},
    };
    for (const auto& c : cases) {
        std::string identity;
        EXPECT_EQ(zelio::find_postgresql(c.directory, c.prefix, &identity), c.expected)
            << c.directory << " " << c.prefix;
        if (c.expected == ZELIO_OK) {
            EXPECT_EQ(identity, db.schema());
        }
    }
    EXPECT_EQ(admin_->query("SELECT count(*) FROM pg_tables WHERE tablename = 'x'"),
              std::vector<std::string>{"0"});
}

TEST_F(PgStorageTest, CatalogueRowWithoutItsSchemaIsNoDatabase) {
    const std::string dir = unique_directory("/srv/gone");
    TestDatabase db(*admin_, dir, "AB", {});
    admin_->query("DROP SCHEMA " + admin_->identifier(db.schema()) + " CASCADE");
    admin_->query("CREATE SCHEMA " + admin_->identifier(db.schema()));  // for the tear-down
    std::string identity;
    EXPECT_EQ(zelio::find_postgresql(dir, "AB", &identity), ZELIO_NO_DATABASE);
    EXPECT_EQ(zelio::open_postgresql(db.schema(), &locks_, &storage_), ZELIO_NO_DATABASE);
}

TEST_F(PgStorageTest, ServerDatabaseWithoutCatalogueHasNoDatabase) {
    const std::string empty = "zelio_empty_" + std::to_string(getpid());
    admin_->query("CREATE DATABASE " + admin_->identifier(empty));
    setenv("PGDATABASE", empty.c_str(), 1);
    std::string identity;
    Result r = zelio::find_postgresql("/srv/anything", "AB", &identity);
    setenv("PGDATABASE", "zelio", 1);
    admin_->query("DROP DATABASE " + admin_->identifier(empty));
    EXPECT_EQ(r, ZELIO_NO_DATABASE);
}

TEST_F(PgStorageTest, WalkVisitsKeysInByteOrder) {
    std::vector<std::string> keys = {std::string("\x00", 1),
                                     std::string("\x00\x00", 2),
                                     std::string("\x00\xff", 2),
                                     "\x01",
                                     "A",
                                     "AB",
                                     "B ",
                                     "\x7f",
                                     "\x80",
                                     "\xff",
                                     "\xff\xff",
                                     "a"};
    File f{"PL", 0, 2, {}};
    for (const auto& k : keys) f.records.emplace_back(k, "record of " + k);
    const std::string dir = unique_directory("/srv/order");
    TestDatabase db(*admin_, dir, "AB", {f});
    open(dir, "AB");
    auto t = table("PL");

    std::vector<std::string> expected = keys;
    std::sort(expected.begin(), expected.end());  // memcmp order, as SQLite orders blobs
    std::vector<std::string> walked;
    std::string from, key, record, following;
    bool inclusive = true;
    for (;;) {
        bool has_following = false;
        Result r = t->next_record(from, inclusive, &key, &record, &following, &has_following);
        if (r == ZELIO_END_OF_FILE) break;
        ASSERT_EQ(r, ZELIO_OK);
        EXPECT_EQ(record, "record of " + key);
        walked.push_back(key);
        size_t i = walked.size();
        ASSERT_EQ(has_following, i < expected.size());
        if (has_following) {
            EXPECT_EQ(following, expected[i]);
        }
        std::string next;
        if (has_following) {
            EXPECT_EQ(t->next_key(key, false, &next), ZELIO_OK);
            EXPECT_EQ(next, following);
        } else {
            EXPECT_EQ(t->next_key(key, false, &next), ZELIO_END_OF_FILE);
        }
        from = key;
        inclusive = false;
    }
    EXPECT_EQ(walked, expected);
    // From a key that is not there, not below it.
    ASSERT_EQ(t->next_key(std::string("\x00\x01", 2), true, &key), ZELIO_OK);
    EXPECT_EQ(key, std::string("\x00\xff", 2));
    ASSERT_EQ(t->next_key("A", true, &key), ZELIO_OK);
    EXPECT_EQ(key, "A");
}

TEST_F(PgStorageTest, ReadAndReplaceKeepEveryByte) {
    const std::string k0("\x00\x00", 2), kf("\xff\xff", 2);
    const std::string dir = unique_directory("/srv/replace");
    TestDatabase db(*admin_, dir, "AB", {{"PL", 3, 2, {{k0, "zero"}, {kf, "ff"}}}});
    open(dir, "AB");
    auto t = table("PL", 3);
    std::string record;
    ASSERT_EQ(t->read(k0, &record), ZELIO_OK);
    EXPECT_EQ(record, "zero");
    const std::string written("\x00new\xff'\\", 7);
    ASSERT_EQ(t->replace(kf, written), ZELIO_OK);
    ASSERT_EQ(t->read(kf, &record), ZELIO_OK);
    EXPECT_EQ(record, written);
    EXPECT_EQ(t->replace("zz", "x"), ZELIO_NOT_FOUND);
    EXPECT_EQ(t->read("zz", &record), ZELIO_NOT_FOUND);

    // Committed when replace returns: another session sees it at once.
    EXPECT_EQ(admin_->query("SELECT encode(record, 'hex') FROM " + admin_->identifier(db.schema()) +
                            ".\"PL_3\" WHERE key = '\\xffff'"),
              std::vector<std::string>{"006e6577ff275c"});
}

TEST_F(PgStorageTest, FilesAreDescribedOnlyWhenTheirTableIsThere) {
    const std::string dir = unique_directory("/srv/describe");
    TestDatabase db(*admin_, dir, "AB", {{"PL", 0, 6, {}}, {"TX", 1, 1536, {}}});
    admin_->query("INSERT INTO " + admin_->identifier(db.schema()) +
                  ".zelio_files VALUES('GO', 0, 4), ('BIG', 0, 1537)");
    admin_->query("CREATE TABLE " + admin_->identifier(db.schema()) +
                  ".\"BIG\"(key bytea PRIMARY KEY, record bytea NOT NULL)");
    open(dir, "AB");
    const struct {
        const char* code;
        int16_t subtype;
        int expected;
        int key_length;
    } cases[] = {
        {"PL", 0, ZELIO_OK, 6},
        {"TX", 1, ZELIO_OK, 1536},
        {"TX", 0, ZELIO_FILE_NOT_FOUND, 0},
        {"GO", 0, ZELIO_FILE_NOT_FOUND, 0},  // a row naming a missing table
        {"BIG", 0, ZELIO_IO_ERROR, 0},       // a key longer than a record
    };
    for (const auto& c : cases) {
        int key_length = 0;
        EXPECT_EQ(storage_->describe(c.code, c.subtype, &key_length), c.expected) << c.code;
        if (c.expected == ZELIO_OK) {
            EXPECT_EQ(key_length, c.key_length) << c.code;
        }
    }
}

TEST_F(PgStorageTest, TableLackingAColumnIsRefused) {
    const std::string dir = unique_directory("/srv/columns");
    TestDatabase db(*admin_, dir, "AB", {{"PL", 0, 2, {}}, {"TX", 0, 2, {}}});
    std::string s = admin_->identifier(db.schema());
    admin_->query("ALTER TABLE " + s + ".\"PL\" DROP COLUMN record");
    admin_->query("ALTER TABLE " + s + ".\"TX\" ALTER COLUMN key TYPE text");
    open(dir, "AB");
    for (const char* code : {"PL", "TX"}) {
        std::unique_ptr<Table> t;
        EXPECT_EQ(storage_->open_table(code, 0, &t), ZELIO_IO_ERROR) << code;
        EXPECT_EQ(t, nullptr);
    }
}

TEST_F(PgStorageTest, TableDroppedAfterOpeningIsReported) {
    const std::string dir = unique_directory("/srv/dropped");
    TestDatabase db(*admin_, dir, "AB", {{"PL", 0, 2, {{"k1", "r1"}}}});
    open(dir, "AB");
    auto t = table("PL");
    admin_->query("DROP TABLE " + admin_->identifier(db.schema()) + ".\"PL\"");
    std::string record;
    EXPECT_EQ(t->read("k1", &record), ZELIO_FILE_NOT_FOUND);
}

TEST_F(PgStorageTest, DroppedConnectionMidWalkIsAnError) {
    const std::string dir = unique_directory("/srv/walk");
    File f{"PL", 0, 2, {{"k1", "r1"}, {"k2", "r2"}, {"k3", "r3"}}};
    TestDatabase db(*admin_, dir, "AB", {f});
    const std::string app = "zelio-walk-" + std::to_string(getpid());
    setenv("PGAPPNAME", app.c_str(), 1);
    open(dir, "AB");
    unsetenv("PGAPPNAME");
    auto t = table("PL");
    std::string key, record;
    ASSERT_EQ(t->next_record("", true, &key, &record), ZELIO_OK);
    EXPECT_EQ(key, "k1");
    admin_->query(
        "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE "
        "application_name = $1",
        {app});
    EXPECT_EQ(t->next_record(key, false, &key, &record), ZELIO_IO_ERROR);
    EXPECT_EQ(t->next_key("k1", false, &key), ZELIO_IO_ERROR);
    EXPECT_EQ(t->replace("k2", "x"), ZELIO_IO_ERROR);
    uint64_t token = 0;
    EXPECT_EQ(locks_->lock_record(7, &token), ZELIO_IO_ERROR);
    EXPECT_EQ(locks_->hold(1, Locks::Mode::kShared), ZELIO_IO_ERROR);
    EXPECT_EQ(admin_->query("SELECT encode(record, 'escape') FROM " +
                            admin_->identifier(db.schema()) + ".\"PL\" WHERE key = 'k2'"),
              std::vector<std::string>{"r2"});
}

// The round trips of the last session to end, as it writes them to the trace: `work` opens the
// session (open(), whose look-up in the catalogue ends a session of its own first) and ends it.
// -1 when the trace has no such line (the trace goes to the failure message).
// Sessions holding the record lock `lock` of the database in `schema` (other tests' locks on the
// same server do not count).
std::string holders(pg_test::Admin& admin, const std::string& schema, uint64_t lock) {
    std::vector<std::string> n = admin.query(
        "SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' AND objsubid = 1 AND "
        "((classid::int8 << 32) | objid::int8) = $1::int8",
        {std::to_string(zelio::pg_record_lock_key(schema, lock))});
    return n.empty() ? "?" : n[0];
}

template <typename Work>
long traced_round_trips(Work work) {
    namespace fs = std::filesystem;
    const fs::path trace_file =
        fs::temp_directory_path() / ("zelio-pg-trips-" + std::to_string(getpid()) + ".trc");
    setenv("ZELIO_TRACE_FILE", trace_file.c_str(), 1);
    EXPECT_TRUE(zelio::trace::init());
    work();
    zelio::trace::stop();
    unsetenv("ZELIO_TRACE_FILE");
    std::ifstream in(trace_file);
    std::stringstream text;
    text << in.rdbuf();
    fs::remove(trace_file);
    const std::string marker = " L1 database server session ends after ";
    const size_t at = text.str().rfind(marker);
    if (at == std::string::npos) {
        ADD_FAILURE() << text.str();
        return -1;
    }
    return std::atol(text.str().c_str() + at + marker.size());
}

// How many of the records of `f` (and of the keys from k10 to k99) some session holds locked.
int locked_records(pg_test::Admin& admin, const std::string& schema, const File& f) {
    std::vector<std::string> keys;
    for (const auto& record : f.records) keys.push_back(record.first);
    for (int i = 10; i < 100; ++i) keys.push_back("k" + std::to_string(i));
    int n = 0;
    for (const std::string& key : keys) {
        if (holders(admin, schema, zelio::record_key("PL", key)) != "0") ++n;
    }
    return n;
}

// A locked walk as the engine makes it: the lock of the key expected next (the one the record
// before named), taken with the read of the record; the walk reads ahead in batches.
struct LockedWalk {
    LockedWalk(Table& t, Locks& l) : table(t), locks(l) {}
    Table& table;
    Locks& locks;
    std::string from, key, record, following;
    bool inclusive = true, has_following = false, predicted = false;
    uint64_t lock = 0;

    // The next record, locked; ZELIO_OK, ZELIO_LOCKED, ZELIO_END_OF_FILE or a failure.
    Result next() {
        if (!predicted) {
            Result r = table.next_key(from, inclusive, &following);
            if (r != ZELIO_OK) return r;
        }
        lock = zelio::record_key("PL", following);
        uint64_t token = 0;
        Result r = table.lock_next_record(locks, lock, &token, from, inclusive, &key, &record,
                                          &following, &has_following);
        if (r != ZELIO_OK) return r;
        EXPECT_EQ(zelio::record_key("PL", key), lock) << key;
        predicted = has_following;
        from = key;
        inclusive = false;
        return ZELIO_OK;
    }
};

// The walk waits once per batch of records read ahead (the keys of the first batch come with
// the walk's first key); a rewrite outside a group waits for its commit with its unlock; the
// unlock of a record left alone rides on the walk's next exchange while records are locked
// ahead, and waits by itself after the last of a batch. Once the walk ends nothing is locked.
TEST_F(PgStorageTest, LockedWalkWaitsOncePerBatchAndUnlocksRideAlong) {
    File f{"PL", 0, 4, {}};
    const int n = 300;
    for (int i = 0; i < n; ++i) f.records.emplace_back("k" + std::to_string(1000 + i), "r");
    const std::string dir = unique_directory("/srv/batched");
    TestDatabase db(*admin_, dir, "AB", {f});
    long rewritten = 0;
    const long trips = traced_round_trips([&] {
        open(dir, "AB");  // one: the schema is checked
        {
            auto t = table("PL");          // two: describe, the columns checked
            storage_->set_grouping(true);  // reading ahead comes with groups
            LockedWalk walk{*t, *locks_};
            for (int i = 0; i < n; ++i) {
                ASSERT_EQ(walk.next(), ZELIO_OK);
                ASSERT_EQ(walk.key, f.records[i].first);
                EXPECT_EQ(walk.has_following, i + 1 < n);
                if (i == 70) {  // locked ahead: another connection is refused
                    EXPECT_EQ(holders(*admin_, db.schema(), zelio::record_key("PL", "k1075")), "1");
                }
                if (i % 50 == 0) {  // one each, with the unlock
                    bool unlocked = false;
                    ASSERT_EQ(t->replace_and_unlock(*locks_, walk.lock, 0, walk.key, "rewritten",
                                                    nullptr, &unlocked),
                              ZELIO_OK);
                    EXPECT_TRUE(unlocked);
                    ++rewritten;
                } else {
                    locks_->unlock_record(walk.lock, 0);
                }
            }
            EXPECT_EQ(walk.next(), ZELIO_END_OF_FILE);  // one: the key after the last
            t->end_walk();                              // nothing left to answer
        }
        storage_.reset();
        locks_.reset();
    });
    // The first key with the first batch's keys, then one per batch of 256 records (the next
    // batch is read as the last record of one is handed out, so that record's unlock rides on
    // it), and the unlock of the file's last record, after which nothing is read.
    const long batches = (n + 255) / 256;
    EXPECT_EQ(trips, 3 + 1 + batches + 1 + rewritten + 1);
    EXPECT_EQ(admin_->query("SELECT count(*) FROM " + admin_->identifier(db.schema()) +
                            ".\"PL\" WHERE record = 'rewritten'"),
              std::vector<std::string>{std::to_string(rewritten)});
    EXPECT_EQ(locked_records(*admin_, db.schema(), f), 0);
}

// A record another connection holds, ahead of the walk in a batch, is refused when the walk
// reaches it, not before; the locks taken ahead beyond it are given up.
TEST_F(PgStorageTest, RecordHeldByAnotherAheadInABatchIsRefusedWhenReached) {
    File f{"PL", 0, 4, {}};
    for (int i = 0; i < 20; ++i) f.records.emplace_back("k" + std::to_string(10 + i), "r");
    const std::string dir = unique_directory("/srv/refused");
    TestDatabase db(*admin_, dir, "AB", {f});
    open(dir, "AB");
    std::unique_ptr<Locks> other_locks;
    std::unique_ptr<Storage> other_storage;
    ASSERT_EQ(zelio::open_postgresql(db.schema(), &other_locks, &other_storage), ZELIO_OK);
    uint64_t token = 0;
    ASSERT_EQ(other_locks->lock_record(zelio::record_key("PL", "k15"), &token), ZELIO_OK);
    auto t = table("PL");
    storage_->set_grouping(true);  // reading ahead comes with groups
    LockedWalk walk{*t, *locks_};
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(walk.next(), ZELIO_OK);
        EXPECT_EQ(walk.key, "k" + std::to_string(10 + i));
        locks_->unlock_record(walk.lock, 0);
    }
    EXPECT_EQ(walk.next(), ZELIO_LOCKED);
    EXPECT_EQ(walk.key, "k14");
    EXPECT_EQ(holders(*admin_, db.schema(), zelio::record_key("PL", "k16")), "0");
    EXPECT_EQ(walk.next(), ZELIO_LOCKED);  // again, as long as it is held
    other_locks->unlock_record(zelio::record_key("PL", "k15"), token);
    for (int i = 5; i < 20; ++i) {
        ASSERT_EQ(walk.next(), ZELIO_OK);
        EXPECT_EQ(walk.key, "k" + std::to_string(10 + i));
        locks_->unlock_record(walk.lock, 0);
    }
    t->end_walk();
    EXPECT_EQ(locked_records(*admin_, db.schema(), f), 0);
}

// Keys added and removed by another connection between the look at the keys ahead and their
// batch: the batch ends where a key is not the one locked for it, and the walk goes on from
// there, visiting what is there, in order, each record locked before it was read.
TEST_F(PgStorageTest, BatchEndsWhereAnotherConnectionChangedTheKeys) {
    File f{"PL", 0, 4, {}};
    for (int i = 0; i < 10; ++i) f.records.emplace_back("k" + std::to_string(10 + i * 2), "r");
    const std::string dir = unique_directory("/srv/changing");
    TestDatabase db(*admin_, dir, "AB", {f});
    open(dir, "AB");
    auto t = table("PL");
    storage_->set_grouping(true);  // reading ahead comes with groups
    LockedWalk walk{*t, *locks_};
    ASSERT_EQ(t->next_key("", true, &walk.following), ZELIO_OK);
    walk.predicted = true;
    const std::string pl = admin_->identifier(db.schema()) + ".\"PL\"";
    admin_->query("INSERT INTO " + pl + " VALUES ('k13', 'new'), ('k21', 'new')");
    admin_->query("DELETE FROM " + pl + " WHERE key IN ('k18', 'k26')");
    std::vector<std::string> seen;
    for (;;) {
        Result r = walk.next();
        if (r == ZELIO_END_OF_FILE) break;
        ASSERT_EQ(r, ZELIO_OK);
        seen.push_back(walk.key + "=" + walk.record);
        locks_->unlock_record(walk.lock, 0);
    }
    t->end_walk();
    EXPECT_EQ(seen, (std::vector<std::string>{"k10=r", "k12=r", "k13=new", "k14=r", "k16=r",
                                              "k20=r", "k21=new", "k22=r", "k24=r", "k28=r"}));
    EXPECT_EQ(locked_records(*admin_, db.schema(), f), 0);
}

// A history session of this test process, and the rewrites recorded in it.
struct Recorded {
    zelio::HistorySession session;
    zelio::HistoryWrite write;
    Recorded() {
        session.who.user_id = "tester";
        session.who.os_user = "tester";
        session.who.host = "here";
        session.who.program = "pg_storage_tests";
        session.who.pid = getpid();
        session.began = "2026-01-02 03:04:05.000";
        write.session = &session;
        write.code = "PL";
        write.time = "2026-01-02 03:04:06.000";
    }
};

// A walk that rewrites in commit groups: each rewrite is sent without waiting, the group's end
// commits them and then unlocks their records in one exchange; a record rewritten in an open
// group stays locked against another connection, which reads it as it was, until the group
// has committed. A rewrite whose record has gone is not done, and leaves no gap in the history.
TEST_F(PgStorageTest, GroupCommitsAtItsEndAndKeepsItsRecordsLockedTillThen) {
    File f{"PL", 0, 4, {}};
    const int n = 150;
    for (int i = 0; i < n; ++i) f.records.emplace_back("k" + std::to_string(1000 + i), "r");
    const std::string dir = unique_directory("/srv/grouped");
    TestDatabase db(*admin_, dir, "AB", {f});
    std::unique_ptr<Locks> other_locks;
    std::unique_ptr<Storage> other_storage;
    ASSERT_EQ(zelio::open_postgresql(db.schema(), &other_locks, &other_storage), ZELIO_OK);
    int key_length = 0;
    ASSERT_EQ(other_storage->describe("PL", 0, &key_length), ZELIO_OK);
    std::unique_ptr<Table> theirs;
    ASSERT_EQ(other_storage->open_table("PL", 0, &theirs), ZELIO_OK);
    Recorded history;
    int groups = 0;
    const long trips = traced_round_trips([&] {
        open(dir, "AB");  // one
        {
            auto t = table("PL");  // two
            storage_->set_grouping(true);
            ASSERT_TRUE(storage_->begin_group());
            std::vector<zelio::HeldRecordLock> held;
            std::vector<Result> outcomes;
            const auto end_group = [&] {
                ASSERT_EQ(storage_->end_group(*locks_, held, &outcomes), ZELIO_OK);
                ASSERT_EQ(outcomes.size(), held.size());
                for (Result r : outcomes) EXPECT_EQ(r, ZELIO_OK);
                held.clear();
                ++groups;
                ASSERT_TRUE(storage_->begin_group());
            };
            LockedWalk walk{*t, *locks_};
            for (int i = 0; i < n; ++i) {
                ASSERT_EQ(walk.next(), ZELIO_OK);
                ASSERT_EQ(t->replace(walk.key, "rewritten " + walk.key, &history.write), ZELIO_OK);
                EXPECT_TRUE(storage_->in_group());
                held.push_back({walk.lock, 0});
                if (i == 10) {
                    uint64_t token = 0;
                    EXPECT_EQ(other_locks->lock_record(walk.lock, &token), ZELIO_LOCKED);
                    std::string record;
                    ASSERT_EQ(theirs->read(walk.key, &record), ZELIO_OK);
                    EXPECT_EQ(record, "r");
                }
                if (i == 20) {
                    // Not there: not done, and the rewrites after it number on without a gap.
                    ASSERT_EQ(t->replace("k0000", "nothing", &history.write), ZELIO_OK);
                    ASSERT_EQ(storage_->end_group(*locks_, held, &outcomes), ZELIO_NOT_FOUND);
                    ASSERT_EQ(outcomes.size(), held.size() + 1);
                    EXPECT_EQ(outcomes.back(), ZELIO_NOT_FOUND);
                    outcomes.pop_back();
                    for (Result r : outcomes) EXPECT_EQ(r, ZELIO_OK);
                    --history.session.rewrites;  // set back by the caller
                    held.clear();
                    ++groups;
                    ASSERT_TRUE(storage_->begin_group());
                    uint64_t token = 0;
                    EXPECT_EQ(other_locks->lock_record(walk.lock, &token), ZELIO_OK);
                    other_locks->unlock_record(walk.lock, token);
                    std::string record;
                    ASSERT_EQ(theirs->read(walk.key, &record), ZELIO_OK);
                    EXPECT_EQ(record, "rewritten " + walk.key);
                }
                if (i % 50 == 49) end_group();
            }
            EXPECT_EQ(walk.next(), ZELIO_END_OF_FILE);  // one: the key after the last
            t->end_walk();
        }
        storage_.reset();
        locks_.reset();
    });
    // The history's tables looked for, made, and the session's id reserved: three. The first
    // key with
    // the first batch's keys: one; then one per batch of 256 (the unlocks of records left
    // alone go out with the group's end) and one per group.
    const long batches = (n + 255) / 256;
    EXPECT_EQ(trips, 3 + 3 + 1 + batches + groups + 1);
    EXPECT_LE(static_cast<double>(batches + groups) / n, 0.05);
    const std::string schema = admin_->identifier(db.schema());
    EXPECT_EQ(admin_->query(
                  "SELECT count(*) FROM " + schema +
                  ".\"PL\" WHERE encode(record, 'escape') = 'rewritten ' || encode(key, 'escape')"),
              std::vector<std::string>{std::to_string(n)});
    EXPECT_EQ(admin_->query("SELECT count(*) || ' ' || min(seq) || ' ' || max(seq) || ' ' || "
                            "count(DISTINCT session) FROM " +
                            schema + ".zelio_history_rewrites"),
              std::vector<std::string>{std::to_string(n) + " 1 " + std::to_string(n) + " 1"});
    EXPECT_EQ(admin_->query("SELECT count(*) FROM " + schema + ".zelio_history_sessions"),
              std::vector<std::string>{"1"});
    EXPECT_EQ(locked_records(*admin_, db.schema(), f), 0);
}

// A group's rewrites of one kind go out together, as one statement; a record rewritten twice in
// the group is never in one such statement twice: its second rewrite finds the first, and the
// history keeps both, in order. A rewrite amid them that finds no record is the only one not
// done, and the history numbers on without a gap.
TEST_F(PgStorageTest, AGroupThatRewritesARecordTwiceKeepsBothInOrder) {
    File f{"PL", 0, 4, {}};
    for (int i = 0; i < 4; ++i) f.records.emplace_back("k" + std::to_string(10 + i), "r");
    const std::string dir = unique_directory("/srv/twice");
    TestDatabase db(*admin_, dir, "AB", {f});
    open(dir, "AB");
    storage_->set_grouping(true);
    auto t = table("PL");
    Recorded history;
    history.write.images = true;
    ASSERT_TRUE(storage_->begin_group());
    const std::vector<std::pair<std::string, std::string>> rewrites = {
        {"k10", "first"}, {"k11", "one"},  {"k10", "second"},
        {"k12", "two"},   {"k99", "none"}, {"k13", "three"}};
    for (const auto& [key, record] : rewrites)
        ASSERT_EQ(t->replace(key, record, &history.write), ZELIO_OK) << key;
    std::vector<Result> outcomes;
    EXPECT_EQ(storage_->end_group(*locks_, {}, &outcomes), ZELIO_NOT_FOUND);
    EXPECT_EQ(outcomes, (std::vector<Result>{ZELIO_OK, ZELIO_OK, ZELIO_OK, ZELIO_OK,
                                             ZELIO_NOT_FOUND, ZELIO_OK}));
    const std::string schema = admin_->identifier(db.schema());
    EXPECT_EQ(admin_->query("SELECT string_agg(encode(key, 'escape') || '=' || "
                            "encode(record, 'escape'), ' ' ORDER BY key) FROM " +
                            schema + ".\"PL\""),
              std::vector<std::string>{"k10=second k11=one k12=two k13=three"});
    EXPECT_EQ(admin_->query("SELECT string_agg(seq || ':' || encode(key, 'escape') || ':' || "
                            "encode(record_before, 'escape') || '>' || "
                            "encode(record_after, 'escape'), ' ' ORDER BY seq) FROM " +
                            schema + ".zelio_history_rewrites"),
              std::vector<std::string>{
                  "1:k10:r>first 2:k11:r>one 3:k10:first>second 4:k12:r>two 5:k13:r>three"});
}

// The session ended by the server in the middle of a group (pg_terminate_backend from another
// session): every rewrite of the group is reported not done, the records and the history are as
// before, and the history session is not stored.
TEST_F(PgStorageTest, SessionTerminatedMidGroupLeavesEveryRecordAsBefore) {
    File f{"PL", 0, 4, {}};
    for (int i = 0; i < 10; ++i) f.records.emplace_back("k" + std::to_string(10 + i), "r");
    const std::string dir = unique_directory("/srv/terminated");
    TestDatabase db(*admin_, dir, "AB", {f});
    const std::string app = "zelio-group-" + std::to_string(getpid());
    setenv("PGAPPNAME", app.c_str(), 1);
    open(dir, "AB");
    unsetenv("PGAPPNAME");
    auto t = table("PL");
    Recorded history;
    ASSERT_TRUE(storage_->begin_group());
    LockedWalk walk{*t, *locks_};
    std::vector<zelio::HeldRecordLock> held;
    for (int i = 0; i < 6; ++i) {
        ASSERT_EQ(walk.next(), ZELIO_OK);
        ASSERT_EQ(t->replace(walk.key, "rewritten", &history.write), ZELIO_OK);
        held.push_back({walk.lock, 0});
    }
    EXPECT_EQ(history.session.rewrites, 6);
    admin_->query(
        "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE application_name = $1",
        {app});
    std::vector<Result> outcomes;
    EXPECT_NE(storage_->end_group(*locks_, held, &outcomes), ZELIO_OK);
    ASSERT_EQ(outcomes.size(), 6u);
    for (Result r : outcomes) EXPECT_EQ(r, ZELIO_IO_ERROR);
    EXPECT_FALSE(storage_->in_group());
    EXPECT_EQ(history.session.id, 0);
    const std::string schema = admin_->identifier(db.schema());
    EXPECT_EQ(admin_->query("SELECT count(*) FROM " + schema + ".\"PL\" WHERE record <> 'r'"),
              std::vector<std::string>{"0"});
    EXPECT_EQ(admin_->query("SELECT count(*) FROM " + schema + ".zelio_history_rewrites"),
              std::vector<std::string>{"0"});
    EXPECT_EQ(locked_records(*admin_, db.schema(), f), 0);
}

// A rewrite that the server refuses in a group (another tool holds its row longer than the lock
// timeout) fails the group's transaction, and what was sent after it: the walk's next exchange
// finds it out, or else the group's end. Only that rewrite is not done; the others are sent
// again and committed, their records locked until then.
TEST_F(PgStorageTest, GroupWhoseRewriteFailsGoesOnWithoutIt) {
    File f{"PL", 0, 4, {}};
    const int n = 100;
    for (int i = 0; i < n; ++i) f.records.emplace_back("k" + std::to_string(1000 + i), "r");
    const std::string dir = unique_directory("/srv/lost");
    TestDatabase db(*admin_, dir, "AB", {f});
    const std::string pl = admin_->identifier(db.schema()) + ".\"PL\"";
    pg_test::Admin other;
    other.query("BEGIN");
    other.query("SELECT key FROM " + pl + " WHERE key IN ('k1001', 'k1071') FOR UPDATE");
    open(dir, "AB");
    storage_->set_grouping(true);
    auto t = table("PL");
    ASSERT_TRUE(storage_->begin_group());
    LockedWalk walk{*t, *locks_};
    std::vector<zelio::HeldRecordLock> held;
    std::vector<Result> outcomes;
    int i = 0;
    for (; i < 3; ++i) {
        ASSERT_EQ(walk.next(), ZELIO_OK);
        ASSERT_EQ(t->replace(walk.key, "rewritten"), ZELIO_OK);  // k1001 waits, then fails
        held.push_back({walk.lock, 0});
    }
    for (; i < 70; ++i) {  // past the first batch: its exchange tells
        ASSERT_EQ(walk.next(), ZELIO_OK) << i;
        locks_->unlock_record(walk.lock, 0);
    }
    EXPECT_TRUE(storage_->in_group());
    ASSERT_EQ(walk.next(), ZELIO_OK);
    ASSERT_EQ(t->replace(walk.key, "rewritten"), ZELIO_OK);
    held.push_back({walk.lock, 0});
    ASSERT_EQ(walk.next(), ZELIO_OK);
    ASSERT_EQ(walk.key, "k1071");
    ASSERT_EQ(t->replace(walk.key, "rewritten"), ZELIO_OK);  // the group's end tells
    held.push_back({walk.lock, 0});
    // Locked for the group still: the rewrites sent again are not committed yet.
    EXPECT_EQ(holders(*admin_, db.schema(), zelio::record_key("PL", "k1000")), "1");
    EXPECT_EQ(storage_->end_group(*locks_, held, &outcomes), ZELIO_LOCKED);
    EXPECT_EQ(outcomes,
              (std::vector<Result>{ZELIO_OK, ZELIO_LOCKED, ZELIO_OK, ZELIO_OK, ZELIO_LOCKED}));
    other.query("ROLLBACK");
    EXPECT_FALSE(storage_->in_group());
    EXPECT_EQ(admin_->query("SELECT string_agg(encode(key, 'escape'), ' ' ORDER BY key) FROM " +
                            pl + " WHERE record <> 'r'"),
              std::vector<std::string>{"k1000 k1002 k1070"});
    t->end_walk();
    EXPECT_EQ(locked_records(*admin_, db.schema(), f), 0);
}

// The answer to a group's commit lost (the connection closed once the COMMIT is sent): a new
// session looks for the group's first history row, and every rewrite of the group is reported
// as the database holds it.
TEST_F(PgStorageTest, GroupWhoseCommitAnswerIsLostIsFoundCommitted) {
    File f{"PL", 0, 4, {}};
    for (int i = 0; i < 5; ++i) f.records.emplace_back("k" + std::to_string(10 + i), "r");
    const std::string dir = unique_directory("/srv/unanswered");
    TestDatabase db(*admin_, dir, "AB", {f});
    open(dir, "AB");
    auto t = table("PL");
    Recorded history;
    ASSERT_TRUE(storage_->begin_group());
    LockedWalk walk{*t, *locks_};
    std::vector<zelio::HeldRecordLock> held;
    setenv("ZELIO_TEST_DROP_AFTER_REWRITES", "3", 1);  // the third rewrite's answers are lost
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(walk.next(), ZELIO_OK);
        ASSERT_EQ(t->replace(walk.key, "rewritten", &history.write), ZELIO_OK);
        held.push_back({walk.lock, 0});
    }
    unsetenv("ZELIO_TEST_DROP_AFTER_REWRITES");
    std::vector<Result> outcomes;
    const Result r = storage_->end_group(*locks_, held, &outcomes);
    ASSERT_EQ(outcomes.size(), 3u);
    for (Result o : outcomes) EXPECT_EQ(o, r);
    // Whether the server made the commit before it noticed the end of the connection is its
    // business; what the group reports is what the database holds.
    const std::string done = r == ZELIO_OK ? "3" : "0";
    const std::string schema = admin_->identifier(db.schema());
    EXPECT_EQ(admin_->query("SELECT count(*) FROM " + schema + ".\"PL\" WHERE record <> 'r'"),
              std::vector<std::string>{done});
    EXPECT_EQ(admin_->query("SELECT count(*) FROM " + schema + ".zelio_history_rewrites"),
              std::vector<std::string>{done});
}

// The fix's walk in commit groups of 16, by a process of its own: every record still "r" is
// rewritten, with its history row. Returns how many it rewrote, or -1 on a failure.
int grouped_fix(const std::string& schema) {
    std::unique_ptr<Locks> locks;
    std::unique_ptr<Storage> storage;
    if (zelio::open_postgresql(schema, &locks, &storage) != ZELIO_OK) return -1;
    int key_length = 0;
    std::unique_ptr<Table> t;
    if (storage->describe("PL", 0, &key_length) != ZELIO_OK ||
        storage->open_table("PL", 0, &t) != ZELIO_OK)
        return -1;
    Recorded history;
    LockedWalk walk{*t, *locks};
    std::vector<zelio::HeldRecordLock> held;
    std::vector<Result> outcomes;
    int rewritten = 0;
    const auto end_group = [&] {
        const Result r = storage->end_group(*locks, held, &outcomes);
        held.clear();
        if (r != ZELIO_OK) return false;
        rewritten += static_cast<int>(outcomes.size());
        return true;
    };
    storage->set_grouping(true);
    if (!storage->begin_group()) return -1;
    for (;;) {
        const Result r = walk.next();
        if (r == ZELIO_END_OF_FILE) break;
        if (r != ZELIO_OK) return -1;
        if (walk.record != "r") {
            locks->unlock_record(walk.lock, 0);
            continue;
        }
        if (t->replace(walk.key, "rewritten " + walk.key, &history.write) != ZELIO_OK) return -1;
        held.push_back({walk.lock, 0});
        if (held.size() == 16) {
            if (!end_group() || !storage->begin_group()) return -1;
        }
    }
    if (!end_group()) return -1;
    t->end_walk();
    return rewritten;
}

// The number of a grouped rewrite's history row is found from its session's last row through the
// table's key, never by reading the history row by row: a fix of n records costs no n x n reads,
// whatever the server's statistics said of the history table when the session first planned the
// rewrite (here: that it is empty, as an analysis of a new installation finds it).
TEST_F(PgStorageTest, GroupedRewritesNumberTheirHistoryRowsWithoutReadingTheHistory) {
    File f{"PL", 0, 4, {}};
    const int n = 2000;
    for (int i = 0; i < n; ++i) f.records.emplace_back("k" + std::to_string(10000 + i), "r");
    const std::string dir = unique_directory("/srv/numbered");
    TestDatabase db(*admin_, dir, "AB", {f});
    const std::string schema = admin_->identifier(db.schema());
    for (const std::string& sql : zelio::pg_create_history_sql(schema)) admin_->query(sql);
    admin_->query("ANALYZE " + schema + ".zelio_history_rewrites");
    ASSERT_EQ(grouped_fix(db.schema()), n);
    EXPECT_EQ(admin_->query("SELECT count(*) || ' ' || min(seq) || ' ' || max(seq) FROM " + schema +
                            ".zelio_history_rewrites"),
              std::vector<std::string>{std::to_string(n) + " 1 " + std::to_string(n)});
    // The fix's session has ended; its counts reach the statistics as its server process exits.
    std::vector<std::string> read;
    for (int i = 0; i < 100 && read.empty(); ++i) {
        admin_->query("SELECT pg_stat_clear_snapshot()");
        read = admin_->query(
            "SELECT coalesce(seq_tup_read, 0) FROM pg_stat_user_tables WHERE relid = "
            "to_regclass($1) AND coalesce(seq_scan, 0) + coalesce(idx_scan, 0) > 0",
            {schema + ".zelio_history_rewrites"});
        if (read.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_EQ(read.size(), 1u) << "no statistics of the history table";
    EXPECT_LE(std::stol(read[0]), n) << "the history was read row by row";
}

// Processes killed at random points of a walk in groups: no record is ever torn, the history
// holds exactly one row for each rewrite committed (none for the others, every row in a
// session that is stored), and a run that is let finish completes the work.
TEST_F(PgStorageTest, KillsAtRandomPointsOfAGroupedWalkLoseWholeGroupsOnly) {
    File f{"PL", 0, 4, {}};
    const int n = 400;
    for (int i = 0; i < n; ++i) f.records.emplace_back("k" + std::to_string(1000 + i), "r");
    const std::string dir = unique_directory("/srv/killed");
    TestDatabase db(*admin_, dir, "AB", {f});
    const std::string schema = admin_->identifier(db.schema());
    const std::string pl = schema + ".\"PL\"";
    const auto check = [&](const std::string& when) {
        EXPECT_EQ(admin_->query("SELECT count(*) FROM " + pl +
                                " WHERE record <> 'r' AND encode(record, 'escape') <> "
                                "'rewritten ' || encode(key, 'escape')"),
                  std::vector<std::string>{"0"})
            << when;
        // One history row for each record rewritten, as written, and none for the others.
        EXPECT_EQ(admin_->query("SELECT count(*) FROM " + pl +
                                " p FULL JOIN (SELECT key, "
                                "count(*) AS n, max(encode(record_after, 'hex')) AS after FROM " +
                                schema +
                                ".zelio_history_rewrites GROUP BY key) h ON h.key = "
                                "p.key WHERE (p.record = 'r') <> (h.key IS NULL) OR h.n > 1 OR "
                                "h.after <> encode(p.record, 'hex')"),
                  std::vector<std::string>{"0"})
            << when;
        EXPECT_EQ(admin_->query("SELECT count(*) FROM " + schema +
                                ".zelio_history_rewrites h WHERE NOT EXISTS (SELECT 1 FROM " +
                                schema + ".zelio_history_sessions s WHERE s.id = h.session)"),
                  std::vector<std::string>{"0"})
            << when;
    };
    for (const std::string& sql : zelio::pg_create_history_sql(schema)) admin_->query(sql);
    std::srand(static_cast<unsigned>(getpid()));
    int kills = 0;
    int midway = 0;
    // Until 24 of them were killed before they finished (a kill may come after the end).
    for (int round = 0; round < 100 && kills < 24; ++round) {
        admin_->query("UPDATE " + pl + " SET record = 'r' WHERE key IN (SELECT key FROM " + pl +
                      " ORDER BY random() LIMIT 200)");
        admin_->query("DELETE FROM " + schema +
                      ".zelio_history_rewrites h WHERE EXISTS (SELECT "
                      "1 FROM " +
                      pl + " p WHERE p.key = h.key AND p.record = 'r')");
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) _exit(grouped_fix(db.schema()) >= 0 ? 0 : 1);
        std::this_thread::sleep_for(std::chrono::microseconds(std::rand() % 40000));
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        if (WIFSIGNALED(status)) ++kills;
        // The server sees the session end a moment after the process: wait for its locks.
        for (int i = 0; i < 500 && locked_records(*admin_, db.schema(), f) > 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        check("after kill " + std::to_string(round));
        const std::vector<std::string> left =
            admin_->query("SELECT count(*) FROM " + pl + " WHERE record = 'r'");
        if (WIFSIGNALED(status) && !left.empty() && left[0] != "0" && left[0] != "200") ++midway;
    }
    std::printf("%d of the kills came in the middle of the walk\n", midway);
    EXPECT_GE(midway, 5);  // not all of them before the first commit
    EXPECT_EQ(kills, 24);
    EXPECT_GE(grouped_fix(db.schema()), 0);
    check("after the run to the end");
    EXPECT_EQ(admin_->query("SELECT count(*) FROM " + pl + " WHERE record = 'r'"),
              std::vector<std::string>{"0"});
}

// Taken together with a read, a lock still conflicts; given up together with a rewrite, it is
// free once the call returns, and the next holder reads the rewritten record. A rewrite that
// fails keeps its lock.
TEST_F(PgStorageTest, LockTakenWithTheReadAndGivenUpWithTheRewrite) {
    const std::string dir = unique_directory("/srv/together");
    TestDatabase db(*admin_, dir, "AB", {{"PL", 0, 2, {{"k1", "one"}, {"k2", "two"}}}});
    open(dir, "AB");
    auto mine = table("PL");
    std::unique_ptr<Locks> other_locks;
    std::unique_ptr<Storage> other_storage;
    ASSERT_EQ(zelio::open_postgresql(db.schema(), &other_locks, &other_storage), ZELIO_OK);
    int key_length = 0;
    ASSERT_EQ(other_storage->describe("PL", 0, &key_length), ZELIO_OK);
    std::unique_ptr<Table> theirs;
    ASSERT_EQ(other_storage->open_table("PL", 0, &theirs), ZELIO_OK);

    const uint64_t k1 = zelio::record_key("PL", "k1");
    uint64_t token = 0;
    std::string key, record;
    ASSERT_EQ(
        mine->lock_next_record(*locks_, k1, &token, "", true, &key, &record, nullptr, nullptr),
        ZELIO_OK);
    EXPECT_EQ(record, "one");
    uint64_t their_token = 0;
    EXPECT_EQ(theirs->lock_next_record(*other_locks, k1, &their_token, "", true, &key, &record,
                                       nullptr, nullptr),
              ZELIO_LOCKED);
    EXPECT_EQ(other_locks->lock_record(k1, &their_token), ZELIO_LOCKED);

    // A record that is not there: not rewritten, the lock kept.
    bool unlocked = true;
    EXPECT_EQ(mine->replace_and_unlock(*locks_, k1, token, "k9", "nine", nullptr, &unlocked),
              ZELIO_NOT_FOUND);
    EXPECT_FALSE(unlocked);
    EXPECT_EQ(other_locks->lock_record(k1, &their_token), ZELIO_LOCKED);

    ASSERT_EQ(mine->replace_and_unlock(*locks_, k1, token, "k1", "ONE", nullptr, &unlocked),
              ZELIO_OK);
    EXPECT_TRUE(unlocked);
    ASSERT_EQ(theirs->lock_next_record(*other_locks, k1, &their_token, "", true, &key, &record,
                                       nullptr, nullptr),
              ZELIO_OK);
    EXPECT_EQ(key, "k1");
    EXPECT_EQ(record, "ONE");
    // Refused, nothing was taken: the lock is free again once its holder lets it go.
    EXPECT_EQ(
        mine->lock_next_record(*locks_, k1, &token, "", true, &key, &record, nullptr, nullptr),
        ZELIO_LOCKED);
    other_locks->unlock_record(k1, their_token);
    EXPECT_EQ(holders(*admin_, db.schema(), k1), "0");
    // At the end of the file nothing stays locked either.
    const uint64_t k3 = zelio::record_key("PL", "k3");
    EXPECT_EQ(
        mine->lock_next_record(*locks_, k3, &token, "k2", false, &key, &record, nullptr, nullptr),
        ZELIO_END_OF_FILE);
    EXPECT_EQ(holders(*admin_, db.schema(), k3), "0");
}

// The waits of a walk with locks as the engine makes it: try the lock, fetch the record with the
// key after it, unlock the record; and a rewrite. The session writes its count to the trace.
TEST_F(PgStorageTest, RoundTripsPerRecordGoToTheTrace) {
    File f{"PL", 0, 2, {}};
    const int n = 10;
    for (int i = 0; i < n; ++i) f.records.emplace_back("k" + std::to_string(i), "r");
    const std::string dir = unique_directory("/srv/trips");
    TestDatabase db(*admin_, dir, "AB", {f});
    const long trips = traced_round_trips([&] {
        open(dir, "AB");  // one wait: the schema is checked
        {
            auto t = table("PL");  // two: describe, the columns checked
            std::string from, key, record, following;
            bool inclusive = true, has_following = false;
            for (int i = 0; i < n; ++i) {
                uint64_t token = 0;
                ASSERT_EQ(locks_->lock_record(zelio::record_key("PL", f.records[i].first), &token),
                          ZELIO_OK);
                ASSERT_EQ(
                    t->next_record(from, inclusive, &key, &record, &following, &has_following),
                    ZELIO_OK);
                ASSERT_EQ(key, f.records[i].first);
                if (i % 2 == 0) {
                    ASSERT_EQ(t->replace(key, "rewritten"), ZELIO_OK);
                }
                locks_->unlock_record(zelio::record_key("PL", key), token);
                from = key;
                inclusive = false;
            }
        }
        storage_.reset();
        locks_.reset();  // the session ends with the last of them
    });
    EXPECT_EQ(trips, 3 + n * 3 + n / 2);
}

}  // namespace
