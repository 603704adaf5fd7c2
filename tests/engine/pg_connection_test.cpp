// The server session: connecting from libpq's environment, round trips counted, statements sent
// without waiting, a session ended by the server, and a password that never shows in a message.
#include "storage/pg_connection.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "pg_test_server.h"
#include "zelio32.h"

namespace {

using pg_test::PgTest;
using zelio::PgConnection;
using zelio::PgRows;
using zelio::Result;

TEST(PgPasswordTest, PasswordIsRemovedFromMessages) {
    const struct {
        const char* message;
        const char* password;
        const char* expected;
    } cases[] = {
        {"password authentication failed", "s3cret", "password authentication failed"},
        {"bad s3cret here and s3cret", "s3cret", "bad *** here and ***"},
        {"nothing to hide", "", "nothing to hide"},
        {"aaaa", "aa", "******"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(zelio::without_password(c.message, c.password), c.expected) << c.message;
    }
}

class PgConnectionTest : public PgTest {};

TEST_F(PgConnectionTest, ExecWaitsOnceAndSentStatementsRideAlong) {
    std::unique_ptr<PgConnection> c;
    ASSERT_EQ(PgConnection::connect(&c), ZELIO_OK);
    PgRows rows;
    ASSERT_EQ(c->exec("SELECT $1::int4 + 1", {{"41"}}, &rows), ZELIO_OK);
    ASSERT_EQ(rows.rows(), 1);
    EXPECT_EQ(rows.integer(0, 0), 42);
    EXPECT_EQ(c->round_trips(), 1u);

    // Sent statements cost no wait; their answers come back with the next exec.
    c->send("SELECT pg_advisory_lock(4242)", {});
    c->send("SELECT pg_advisory_unlock(4242)", {});
    EXPECT_EQ(c->round_trips(), 1u);
    ASSERT_EQ(c->exec("SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' AND "
                      "pid = pg_backend_pid() AND objid = 4242",
                      {}, &rows),
              ZELIO_OK);
    EXPECT_EQ(rows.integer(0, 0), 0);
    EXPECT_EQ(c->round_trips(), 2u);

    // settle() waits only when something was sent.
    EXPECT_EQ(c->settle(), ZELIO_OK);
    EXPECT_EQ(c->round_trips(), 2u);
    c->send("SELECT pg_advisory_lock(4243)", {});
    EXPECT_EQ(c->settle(), ZELIO_OK);
    EXPECT_EQ(c->round_trips(), 3u);
    ASSERT_EQ(c->exec("SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' AND "
                      "pid = pg_backend_pid() AND objid = 4243",
                      {}, &rows),
              ZELIO_OK);
    EXPECT_EQ(rows.integer(0, 0), 1);
    // A failed sent statement is reported once, by settle().
    c->send("SELECT * FROM zelio_no_such_table", {});
    EXPECT_EQ(c->settle(), ZELIO_FILE_NOT_FOUND);
    EXPECT_EQ(c->exec("SELECT 1", {}, nullptr), ZELIO_OK);
}

TEST_F(PgConnectionTest, BatchWaitsOnceRunsInOrderAndGoesOnAfterAFailure) {
    std::unique_ptr<PgConnection> c;
    ASSERT_EQ(PgConnection::connect(&c), ZELIO_OK);
    const std::string lock = "SELECT pg_try_advisory_lock(4250)";
    const std::string seen =
        "SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' AND pid = pg_backend_pid() "
        "AND objid = 4250";
    const std::string divide = "SELECT 1 / $1::int4";
    PgRows first, second, third;
    // The second statement sees what the first did; every one's rows come back.
    ASSERT_EQ(c->exec_batch({{lock, {}, &first}, {seen, {}, &second}}), ZELIO_OK);
    EXPECT_EQ(c->round_trips(), 1u);
    EXPECT_EQ(first.integer(0, 0), 1);
    EXPECT_EQ(second.integer(0, 0), 1);
    // A failure is returned, and the statements after it still run.
    EXPECT_EQ(
        c->exec_batch({{divide, {{"0"}}, &first}, {seen, {}, &second}, {divide, {{"1"}}, &third}}),
        ZELIO_BAD_ARGUMENT);
    EXPECT_EQ(c->round_trips(), 2u);
    EXPECT_EQ(first.rows(), 0);
    EXPECT_EQ(second.integer(0, 0), 1);
    EXPECT_EQ(third.integer(0, 0), 1);
    // A statement sent before rides along and its failure is reported.
    c->send("SELECT * FROM zelio_no_such_table", {});
    EXPECT_EQ(c->exec_batch({{seen, {}, &first}}), ZELIO_FILE_NOT_FOUND);
    EXPECT_EQ(c->round_trips(), 3u);
    EXPECT_EQ(first.integer(0, 0), 1);
}

TEST_F(PgConnectionTest, BytesTravelUnchanged) {
    std::unique_ptr<PgConnection> c;
    ASSERT_EQ(PgConnection::connect(&c), ZELIO_OK);
    const std::string bytes("\x00\xff\x01'\"\\\n", 7);
    PgRows rows;
    ASSERT_EQ(c->exec("SELECT $1::bytea, length($1::bytea)", {{bytes, true}}, &rows), ZELIO_OK);
    EXPECT_EQ(rows.bytes(0, 0), bytes);
    EXPECT_EQ(rows.integer(0, 1), 7);
}

TEST_F(PgConnectionTest, ServerErrorGivesItsCode) {
    std::unique_ptr<PgConnection> c;
    ASSERT_EQ(PgConnection::connect(&c), ZELIO_OK);
    EXPECT_EQ(c->exec("SELECT * FROM zelio_no_such_table", {}, nullptr), ZELIO_FILE_NOT_FOUND);
    EXPECT_NE(c->last_error().find("zelio_no_such_table"), std::string::npos) << c->last_error();
    // The session goes on after a failed statement.
    EXPECT_EQ(c->exec("SELECT 1", {}, nullptr), ZELIO_OK);
}

TEST_F(PgConnectionTest, TerminatedSessionGivesAnErrorEveryTime) {
    setenv("PGAPPNAME", ("zelio-terminated-" + std::to_string(getpid())).c_str(), 1);
    std::unique_ptr<PgConnection> c;
    Result r = PgConnection::connect(&c);
    unsetenv("PGAPPNAME");
    ASSERT_EQ(r, ZELIO_OK);
    ASSERT_EQ(c->exec("SELECT 1", {}, nullptr), ZELIO_OK);
    EXPECT_EQ(admin_->query("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE "
                            "application_name = $1",
                            {"zelio-terminated-" + std::to_string(getpid())}),
              std::vector<std::string>{"t"});
    EXPECT_EQ(c->exec("SELECT 1", {}, nullptr), ZELIO_IO_ERROR);
    c->send("SELECT 2", {});
    EXPECT_EQ(c->exec("SELECT 3", {}, nullptr), ZELIO_IO_ERROR);
}

TEST_F(PgConnectionTest, WrongPasswordIsRefusedWithoutShowingIt) {
    admin_->query(
        "DO $$BEGIN IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'zelio_password') THEN "
        "CREATE ROLE zelio_password LOGIN PASSWORD 'the-right-one'; END IF; END$$");
    const std::string wrong = "Wr0ng-pa55word-" + std::to_string(getpid());
    setenv("PGUSER", "zelio_password", 1);
    setenv("PGPASSWORD", wrong.c_str(), 1);
    std::unique_ptr<PgConnection> c;
    std::string error;
    Result r = PgConnection::connect(&c, &error);
    unsetenv("PGPASSWORD");
    setenv("PGUSER", "zelio", 1);
    EXPECT_EQ(r, ZELIO_IO_ERROR);
    EXPECT_EQ(c, nullptr);
    EXPECT_NE(error.find("password authentication failed"), std::string::npos) << error;
    EXPECT_EQ(error.find(wrong), std::string::npos) << error;
}

TEST_F(PgConnectionTest, ServerThatIsDownIsAnIoError) {
    setenv("PGPORT", "1", 1);  // nothing listens there
    std::unique_ptr<PgConnection> c;
    std::string error;
    EXPECT_EQ(PgConnection::connect(&c, &error), ZELIO_IO_ERROR);
    EXPECT_FALSE(error.empty());
}

}  // namespace
