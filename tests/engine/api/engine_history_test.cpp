// The history that every rewrite leaves in its database: one session per connection and
// database, one row per committed rewrite with the record before and after, none for a rewrite
// that failed, no images of the UID file, nothing with ZELIO_HISTORY=off.
#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "engine_fixture.h"
#include "walk_records.h"

namespace engine_test {
namespace {

class EngineHistoryTest : public StorageTest {
  protected:
    // Three records of CODE; the walker's tests load records of their own instead.
    void load_codes() {
        load("CODE", {"SAAA       first", "SABC       second", "SABD       third"});
    }

    // Fetches `key` of CODE with lock 1 through `b` (open) and rewrites it to `record`.
    int16_t rewrite(Block& b, const std::string& key, const std::string& record) {
        b.set_record(key);
        if (int16_t r = io_start(b.data(), 0, 0, ZELIO_START_NOT_BELOW); r != 0) return r;
        if (int16_t r = io_next(b.data(), 1); r != 0) return r;
        b.set_record(record);
        return io_rewrite(b.data());
    }

    char text_[1] = {0};
};

INSTANTIATE_TEST_SUITE_P(Storages, EngineHistoryTest, kStorages, StorageParamName());

std::string login_name() {
    passwd* entry = getpwuid(geteuid());
    return entry != nullptr ? entry->pw_name : std::to_string(geteuid());
}

TEST_P(EngineHistoryTest, EachRewriteIsRecordedInTheSessionOfItsConnection) {
    load_codes();
    char user[] = "ADMIN     ";
    ASSERT_EQ(io_set_userid(user), 0);
    int16_t h = connect_std();
    {
        Block b("CODE", 0, h);
        ASSERT_EQ(io_open(b.data(), text_), 0);
        ASSERT_EQ(rewrite(b, "SABC", "SABC       SECOND"), 0);
        ASSERT_EQ(rewrite(b, "SAAA", "SAAA"), 0);
        ASSERT_EQ(io_close(b.data()), 0);
    }
    {
        // Closing and opening the file again stays in the session.
        Block b("CODE", 0, h);
        ASSERT_EQ(io_open(b.data(), text_), 0);
        ASSERT_EQ(rewrite(b, "SABC", "SABC       2nd"), 0);
    }
    // Another connection is a session of its own.
    Block other("CODE", 0, connect_std());
    ASSERT_EQ(io_open(other.data(), text_), 0);
    ASSERT_EQ(rewrite(other, "SABD", "SABD       THIRD"), 0);

    std::vector<std::string> ids = history_sessions("id");
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_EQ(history_sessions("user_id"), (std::vector<std::string>{"ADMIN", "ADMIN"}));
    EXPECT_EQ(history_sessions("os_user")[0], login_name());
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    EXPECT_EQ(history_sessions("host")[0], host);
    EXPECT_EQ(history_sessions("program")[0], program_invocation_short_name);
    EXPECT_EQ(history_sessions("pid")[0], std::to_string(getpid()));
    std::string began = history_sessions("began")[0];
    EXPECT_EQ(began.size(), 23u) << began;  // YYYY-MM-DD HH:MM:SS.mmm
    EXPECT_LE(began, history_sessions("began")[1]);

    EXPECT_EQ(history_rewrites("session"),
              (std::vector<std::string>{ids[0], ids[0], ids[0], ids[1]}));
    EXPECT_EQ(history_rewrites("seq"), (std::vector<std::string>{"1", "2", "3", "1"}));
    EXPECT_EQ(history_rewrites("code"), (std::vector<std::string>(4, "CODE")));
    EXPECT_EQ(history_rewrites("subtype"), (std::vector<std::string>(4, "0")));
    EXPECT_EQ(history_rewrites("key"), (std::vector<std::string>{"SABC       ", "SAAA       ",
                                                                 "SABC       ", "SABD       "}));
    // The records as stored, without their trailing blanks.
    EXPECT_EQ(history_rewrites("record_before"),
              (std::vector<std::string>{"SABC       second", "SAAA       first",
                                        "SABC       SECOND", "SABD       third"}));
    EXPECT_EQ(history_rewrites("record_after"),
              (std::vector<std::string>{"SABC       SECOND", "SAAA", "SABC       2nd",
                                        "SABD       THIRD"}));
    std::vector<std::string> at = history_rewrites("at");
    EXPECT_GE(at[0], began);
    EXPECT_LE(at[0], at[1]);
}

// A connection tells the session of its rewrites in the selected database, the one the history
// holds them in; a connection that rewrote nothing there, or whose maintenance hold has ended
// the session, tells none.
TEST_P(EngineHistoryTest, AConnectionTellsTheSessionOfItsOwnRewrites) {
    load_codes();
    auto session_of = [](int16_t handle) {
        int64_t session = -1;
        int16_t recorded = -1;
        EXPECT_EQ(io_historySession(handle, &session, &recorded), 0);
        EXPECT_EQ(recorded, 1);
        return session;
    };
    const int16_t h = connect_std();
    const int16_t idle = connect_std();
    ASSERT_EQ(io_maintenance(h, 1), 0);
    EXPECT_EQ(session_of(h), 0);
    Block b("CODE", 0, h);
    ASSERT_EQ(io_open(b.data(), text_), 0);
    ASSERT_EQ(rewrite(b, "SABC", "SABC       SECOND"), 0);
    ASSERT_EQ(rewrite(b, "SAAA", "SAAA"), 0);
    const int16_t h2 = connect_std();
    Block other("CODE", 0, h2);
    ASSERT_EQ(io_open(other.data(), text_), 0);
    ASSERT_EQ(rewrite(other, "SABD", "SABD       THIRD"), 0);

    const std::vector<std::string> ids = history_sessions("id");
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_EQ(std::to_string(session_of(h)), ids[0]);
    EXPECT_EQ(std::to_string(session_of(h2)), ids[1]);
    EXPECT_EQ(session_of(idle), 0);
    ASSERT_EQ(io_close(b.data()), 0);
    EXPECT_EQ(std::to_string(session_of(h)), ids[0]);  // closing its file keeps it
    ASSERT_EQ(io_maintenance(h, 0), 0);
    EXPECT_EQ(session_of(h), 0);

    int64_t session = 0;
    int16_t recorded = 0;
    EXPECT_EQ(io_historySession(h, nullptr, &recorded), ZELIO_BAD_ARGUMENT);
    EXPECT_EQ(io_historySession(h, &session, nullptr), ZELIO_BAD_ARGUMENT);
    EXPECT_EQ(io_historySession(999, &session, &recorded), ZELIO_NOT_CONNECTED);
    const int16_t unselected = connect_only();
    ASSERT_EQ(io_setup(unselected), 0);
    EXPECT_EQ(io_historySession(unselected, &session, &recorded), ZELIO_NO_DATABASE);
}

TEST_P(EngineHistoryTest, AFailedRewriteLeavesNoRowAndNoSession) {
    load_codes();
    Block b("CODE", 0, connect_std());
    ASSERT_EQ(io_open(b.data(), text_), 0);
    b.set_record("SABC");
    ASSERT_EQ(io_start(b.data(), 0, 0, ZELIO_START_NOT_BELOW), 0);
    ASSERT_EQ(io_next(b.data(), 1), 0);
    delete_record("CODE", "SABC       ");
    b.set_record("SABC       gone meanwhile");
    EXPECT_EQ(io_rewrite(b.data()), ZELIO_NOT_FOUND);
    EXPECT_TRUE(history_sessions("id").empty());
    EXPECT_TRUE(history_rewrites("seq").empty());

    // The session is stored with its first rewrite that is, its rows counted from 1.
    ASSERT_EQ(rewrite(b, "SABD", "SABD       THIRD"), 0);
    EXPECT_EQ(history_sessions("id").size(), 1u);
    EXPECT_EQ(history_rewrites("seq"), std::vector<std::string>{"1"});
}

TEST_P(EngineHistoryTest, ARewriteOfTheUidFileKeepsNoImage) {
    load("UID", {"ADMIN                         Administrator                 SECRETPASS"});
    Block b("UID", 0, connect_std());
    ASSERT_EQ(io_open(b.data(), text_), 0);
    b.set_record("ADMIN");
    ASSERT_EQ(io_start(b.data(), 0, 0, ZELIO_START_NOT_BELOW), 0);
    ASSERT_EQ(io_next(b.data(), 1), 0);
    b.set_record("ADMIN                         Administrator                 NEWSECRET");
    ASSERT_EQ(io_rewrite(b.data()), 0);

    EXPECT_EQ(history_rewrites("code"), std::vector<std::string>{"UID"});
    EXPECT_EQ(history_rewrites("key"),
              std::vector<std::string>{std::string("ADMIN") + std::string(25, ' ')});
    EXPECT_EQ(history_rewrites("record_before IS NULL AND record_after IS NULL"),
              std::vector<std::string>{on_server() ? "t" : "1"});
}

TEST_P(EngineHistoryTest, ADatabaseWithoutTheHistoryTablesGetsThemWithItsFirstRewrite) {
    load_codes();
    drop_history();
    Block b("CODE", 0, connect_std());
    ASSERT_EQ(io_open(b.data(), text_), 0);
    ASSERT_EQ(rewrite(b, "SAAA", "SAAA       FIRST"), 0);
    EXPECT_EQ(history_rewrites("record_after"), std::vector<std::string>{"SAAA       FIRST"});
    expect_sound();
}

// A walker in another process rewrites every record and is killed at random moments: the
// history holds one row for each rewrite committed, with the record's old and new form, one
// session per walker.
TEST_P(EngineHistoryTest, KilledWritersLeaveRowsForExactlyTheirCommittedRewrites) {
    std::vector<std::string> lines;
    constexpr int kRecords = 600;
    for (int i = 0; i < kRecords; ++i) lines.push_back(old_form(walk_key(i)));
    load("CODE", lines);
    const std::vector<std::string> walker = {engine_worker(), "walk", "data", "std", "CODE"};
    for (int kill = 0; kill < 3; ++kill) {
        Process p(walker);
        for (int i = 0; i < 40 + kill * 17; ++i) ASSERT_EQ(p.read_line().rfind("rewrote ", 0), 0u);
        usleep(static_cast<useconds_t>(kill * 700));
        p.kill_hard();
        ASSERT_EQ(p.wait(), 128 + 9);
        await_sessions_gone(p.pid());

        std::vector<std::string> rewritten;
        std::vector<std::string> keys = stored_keys("CODE");
        std::vector<std::string> records = stored_records("CODE");
        for (size_t i = 0; i < keys.size(); ++i) {
            if (records[i] == new_form(keys[i])) rewritten.push_back(keys[i]);
        }
        std::vector<std::string> recorded = history_rewrites("key");
        EXPECT_EQ(recorded, rewritten) << "after kill " << kill;
        std::vector<std::string> before = history_rewrites("record_before");
        std::vector<std::string> after = history_rewrites("record_after");
        for (size_t i = 0; i < recorded.size() && i < before.size() && i < after.size(); ++i) {
            EXPECT_EQ(before[i], old_form(recorded[i]));
            EXPECT_EQ(after[i], new_form(recorded[i]));
        }
        EXPECT_EQ(history_sessions("id").size(), static_cast<size_t>(kill + 1));
    }
    expect_sound();
}

TEST_P(EngineHistoryTest, HistoryOffRecordsNothing) {
    load("CODE", {old_form(walk_key(1)), old_form(walk_key(2))});
    setenv("ZELIO_HISTORY", "OFF", 1);
    Process p({engine_worker(), "walk", "data", "std", "CODE"});
    unsetenv("ZELIO_HISTORY");
    std::string line;
    while ((line = p.read_line()) != "done" && !line.empty()) {
    }
    EXPECT_EQ(line, "done");
    EXPECT_EQ(p.wait(), 0);
    EXPECT_EQ(stored_record("CODE", walk_key(2)), new_form(walk_key(2)));
    EXPECT_TRUE(history_rewrites("seq").empty());
}

}  // namespace
}  // namespace engine_test
