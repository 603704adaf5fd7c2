// The engine on a PostgreSQL server that something outside the engine has changed or cut: a
// table that lacks a column, a file list naming a table that is gone, a session the server ends
// in the middle of a walk. Each gives a result code, never a crash or a false success, and the
// server's own reason in the trace.
#include <chrono>
#include <string>
#include <thread>

#include "engine_fixture.h"

namespace engine_test {
namespace {

class EngineServerTest : public EngineTest {
  protected:
    Storage storage() const override { return Storage::kPostgresql; }
    void SetUp() override {
        EngineTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        load("CODE", {"SAAA       first", "SABC       second", "SABD       third"});
        ASSERT_EQ(TRACE_Init(), 0);
    }
    char text_[1] = {0};
};

TEST_F(EngineServerTest, AFileWhoseTableLacksAColumnAnswersAStorageError) {
    server().query("ALTER TABLE " + qualified_table("CODE") + " DROP COLUMN record");
    Block b("CODE", 0, connect_std());
    int16_t r = io_open(b.data(), text_);
    if (r == 0) {
        b.set_record("SABC");
        r = io_read(b.data(), 0, 0);
    }
    EXPECT_EQ(r, ZELIO_IO_ERROR);
    EXPECT_NE(trace_text().find("lacks its bytea column key or record"), std::string::npos)
        << trace_text();
    Block uid("UID", 0, connect_std());
    EXPECT_EQ(io_open(uid.data(), text_), 0) << "the other files stay usable";
}

TEST_F(EngineServerTest, AFileListRowNamingAMissingTableAnswers46) {
    server().query("DROP TABLE " + qualified_table("CODE"));
    int16_t h = connect_std();
    Block b("CODE", 0, h);
    EXPECT_EQ(io_open(b.data(), text_), ZELIO_FILE_NOT_FOUND);
    Block dept("DEPT", 0, h);
    EXPECT_EQ(io_open(dept.data(), text_), 0);
}

TEST_F(EngineServerTest, ASessionEndedByTheServerFailsTheWalkAndANewConnectionWorks) {
    int16_t h = connect_std();
    Block b("CODE", 0, h);
    ASSERT_EQ(io_open(b.data(), text_), 0);
    b.set_record("");
    ASSERT_EQ(io_start(b.data(), 0, 0, ZELIO_START_NOT_BELOW), 0);
    ASSERT_EQ(io_next(b.data(), 1), 0);
    EXPECT_EQ(server().query("SELECT count(pg_terminate_backend(pid)) > 0 FROM pg_stat_activity "
                             "WHERE datname = current_database() AND pid <> pg_backend_pid()"),
              std::vector<std::string>{"t"});
    // pg_terminate_backend only asks: wait until the session is really gone, so that what the
    // engine finds does not depend on how soon it went.
    for (int i = 0; i < 500; ++i) {
        if (server().query("SELECT count(*) FROM pg_stat_activity WHERE datname = "
                           "current_database() AND pid <> pg_backend_pid()") ==
            std::vector<std::string>{"0"})
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    b.set_record("SAAA       changed");
    // The session held the file: its end is the end of that hold.
    EXPECT_EQ(io_rewrite(b.data()), ZELIO_HOLD_LOST);
    EXPECT_EQ(io_next(b.data(), 1), ZELIO_IO_ERROR);
    EXPECT_EQ(stored_record("CODE", "SAAA       "), "SAAA       first");

    Block again("CODE", 0, connect_std());
    ASSERT_EQ(io_open(again.data(), text_), 0);
    again.set_record("SAAA");
    ASSERT_EQ(io_start(again.data(), 0, 0, ZELIO_START_NOT_BELOW), 0);
    ASSERT_EQ(io_next(again.data(), 1), 0) << "the ended session's lock went with it";
    again.set_record("SAAA       changed");
    EXPECT_EQ(io_rewrite(again.data()), 0);
    EXPECT_EQ(stored_record("CODE", "SAAA       "), "SAAA       changed");
}

}  // namespace
}  // namespace engine_test
