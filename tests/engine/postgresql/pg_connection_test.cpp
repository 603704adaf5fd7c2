// The server session: connecting from libpq's environment, round trips counted, statements sent
// without waiting, a session ended by the server, and a password that never shows in a message.
#include "storage/postgresql/pg_connection.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "pg_test_server.h"
#include "tests/support/temp_dir.h"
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
    EXPECT_EQ(r, ZELIO_LOGIN_REFUSED);
    EXPECT_EQ(c, nullptr);
    EXPECT_NE(error.find("password authentication failed"), std::string::npos) << error;
    EXPECT_EQ(error.find(wrong), std::string::npos) << error;
}

// Each refusal of a session has a code of its own, with the server's reason.
TEST_F(PgConnectionTest, RefusalsHaveTheirOwnCodesAndTheServersReason) {
    const std::string db = "zelio_norights_" + std::to_string(getpid());
    admin_->query(
        "DO $$BEGIN IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'zelio_limited') THEN "
        "CREATE ROLE zelio_limited LOGIN; END IF; END$$");
    admin_->query("ALTER ROLE zelio_limited CONNECTION LIMIT 0");
    admin_->query("CREATE DATABASE " + admin_->identifier(db));
    admin_->query("REVOKE CONNECT ON DATABASE " + admin_->identifier(db) + " FROM PUBLIC");
    const struct {
        const char* user;
        std::string database;
        Result code;
        const char* reason;
    } cases[] = {
        {"zelio_nobody_here", "zelio", ZELIO_LOGIN_REFUSED, "does not exist"},
        {"zelio_limited", "zelio", ZELIO_SERVER_FULL, "too many connections"},
        {"zelio_limited", db, ZELIO_NOT_PERMITTED, "permission denied for database"},
    };
    // The connection limit counts for the last case too; lifted for it.
    for (const auto& c : cases) {
        if (c.code == ZELIO_NOT_PERMITTED)
            admin_->query("ALTER ROLE zelio_limited CONNECTION LIMIT -1");
        setenv("PGUSER", c.user, 1);
        setenv("PGDATABASE", c.database.c_str(), 1);
        std::unique_ptr<PgConnection> connection;
        std::string error;
        EXPECT_EQ(PgConnection::connect(&connection, &error), c.code) << c.user << ": " << error;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
    setenv("PGUSER", "zelio", 1);
    setenv("PGDATABASE", "zelio", 1);
    admin_->query("DROP DATABASE " + admin_->identifier(db));
    // The texts of servers and libpq versions not at hand here.
    EXPECT_EQ(PgConnection::connect_failure_code(
                  "FATAL:  remaining connection slots are reserved for non-replication superuser "
                  "connections"),
              ZELIO_SERVER_FULL);
    EXPECT_EQ(PgConnection::connect_failure_code(
                  "FATAL:  no pg_hba.conf entry for host \"10.0.0.2\", user \"w\""),
              ZELIO_LOGIN_REFUSED);
    EXPECT_EQ(PgConnection::connect_failure_code("fe_sendauth: no password supplied"),
              ZELIO_LOGIN_REFUSED);
    EXPECT_EQ(PgConnection::connect_failure_code("could not connect: Connection refused"),
              ZELIO_IO_ERROR);
}

// A role whose defaults would end an engine session or block it: the session sets its own,
// and the server's side of a TCP connection keeps the engine's keepalives.
TEST_F(PgConnectionTest, TheSessionSetsWhatItReliesOnWhateverTheRolesDefaults) {
    admin_->query(
        "DO $$BEGIN IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'zelio_impatient') THEN "
        "CREATE ROLE zelio_impatient LOGIN; END IF; END$$");
    for (const char* setting :
         {"idle_session_timeout = '1s'", "idle_in_transaction_session_timeout = '1s'",
          "statement_timeout = '1s'", "lock_timeout = 0", "tcp_keepalives_idle = 7200",
          "tcp_user_timeout = 0", "enable_seqscan = on"})
        admin_->query(std::string("ALTER ROLE zelio_impatient SET ") + setting);
    const std::string socket_dir = std::getenv("PGHOST");
    setenv("PGHOST", "127.0.0.1", 1);  // keepalives are TCP's
    setenv("PGUSER", "zelio_impatient", 1);
    std::unique_ptr<PgConnection> c;
    const Result r = PgConnection::connect(&c);
    setenv("PGHOST", socket_dir.c_str(), 1);
    setenv("PGUSER", "zelio", 1);
    ASSERT_EQ(r, ZELIO_OK);
    const struct {
        const char* name;
        const char* value;
    } expected[] = {
        {"idle_session_timeout", "0"}, {"idle_in_transaction_session_timeout", "0"},
        {"statement_timeout", "0"},    {"lock_timeout", "2s"},
        {"tcp_keepalives_idle", "20"}, {"tcp_keepalives_interval", "5"},
        {"tcp_keepalives_count", "4"}, {"tcp_user_timeout", "40000"},
        {"enable_seqscan", "off"},
    };
    for (const auto& e : expected) {
        PgRows rows;
        ASSERT_EQ(c->exec(std::string("SHOW ") + e.name, {}, &rows), ZELIO_OK) << e.name;
        ASSERT_EQ(rows.rows(), 1);
        EXPECT_EQ(rows.bytes(0, 0), e.value) << e.name;
    }
    // Idle longer than the role's idle_session_timeout, then a statement longer than its
    // statement_timeout: the session is still there and lets it run.
    sleep(2);
    EXPECT_TRUE(c->alive());
    EXPECT_EQ(c->exec("SELECT pg_sleep(1.5)", {}, nullptr), ZELIO_OK) << c->last_error();
}

// A statement that fails is only that statement: the session keeps every statement it has
// prepared, the failed one's too, and goes on (no "prepared statement already exists").
TEST_F(PgConnectionTest, AFailedStatementLeavesTheSessionsStatementsAsTheServerHasThem) {
    std::unique_ptr<PgConnection> c;
    ASSERT_EQ(PgConnection::connect(&c), ZELIO_OK);
    const std::string divide = "SELECT 10 / $1::int4";
    const std::string other = "SELECT $1::int4 * 2";
    PgRows rows;
    // Failing at its first use (prepared in the same exchange), at a later one, and in a batch.
    EXPECT_EQ(c->exec(divide, {{"0"}}, &rows), ZELIO_BAD_ARGUMENT);
    EXPECT_EQ(c->last_sqlstate(), "22012");
    EXPECT_EQ(c->exec(divide, {{"5"}}, &rows), ZELIO_OK) << c->last_error();
    EXPECT_EQ(rows.integer(0, 0), 2);
    EXPECT_EQ(c->exec(divide, {{"0"}}, &rows), ZELIO_BAD_ARGUMENT);
    PgRows first, second;
    EXPECT_EQ(c->exec_batch({{divide, {{"0"}}, &first}, {other, {{"21"}}, &second}}),
              ZELIO_BAD_ARGUMENT);
    EXPECT_EQ(second.integer(0, 0), 42);
    for (int i = 1; i <= 3; ++i) {
        EXPECT_EQ(c->exec(other, {{"1"}}, &rows), ZELIO_OK) << c->last_error();
        EXPECT_EQ(c->exec(divide, {{"10"}}, &rows), ZELIO_OK) << c->last_error();
        EXPECT_EQ(rows.integer(0, 0), 1);
    }
    // A text whose preparation fails is prepared afresh under another name once it can be.
    const std::string later = "SELECT count(*) FROM zelio_made_later_" + std::to_string(getpid());
    EXPECT_EQ(c->exec(later, {}, &rows), ZELIO_FILE_NOT_FOUND);
    admin_->query("CREATE TABLE zelio_made_later_" + std::to_string(getpid()) + "(a int)");
    EXPECT_EQ(c->exec(later, {}, &rows), ZELIO_OK) << c->last_error();
    admin_->query("DROP TABLE zelio_made_later_" + std::to_string(getpid()));
}

// alive() sees a session that the server has ended, without a statement of the caller's.
TEST_F(PgConnectionTest, AliveSeesASessionTheServerEnded) {
    std::unique_ptr<PgConnection> c;
    ASSERT_EQ(PgConnection::connect(&c), ZELIO_OK);
    EXPECT_TRUE(c->alive());
    admin_->query("SELECT pg_terminate_backend($1::int4)", {std::to_string(c->backend_pid())});
    bool lost = false;
    for (int i = 0; i < 100 && !lost; ++i) {
        lost = !c->alive();
        if (!lost) usleep(20000);
    }
    EXPECT_TRUE(lost);
    EXPECT_FALSE(c->alive());
}

// pgbouncer (a Debian package, scripts/install-deps) before the private server, in a directory
// of its own, pooling in `mode`; stopped when this goes.
class Bouncer {
  public:
    explicit Bouncer(const std::string& mode) {
        const char* program = "/usr/sbin/pgbouncer";
        if (access(program, X_OK) != 0) {
            ADD_FAILURE() << program << " is missing: scripts/install-deps installs pgbouncer";
            return;
        }
        std::filesystem::permissions(dir_.path(), std::filesystem::perms::all);
        port_ = 40000 + getpid() % 9000 + (mode == "session" ? 1000 : 0);
        std::ofstream(dir_ / "users.txt") << "\"zelio\" \"\"\n";
        std::ofstream(dir_ / "pgbouncer.ini")
            << "[databases]\n* = host=127.0.0.1 port=" << std::getenv("PGPORT") << "\n"
            << "[pgbouncer]\nlisten_addr = 127.0.0.1\nlisten_port = " << port_ << "\n"
            << "unix_socket_dir =\nauth_type = trust\nauth_file = " << (dir_ / "users.txt").string()
            << "\npool_mode = " << mode << "\nlogfile = " << (dir_ / "pgbouncer.log").string()
            << "\n";
        for (const char* f : {"users.txt", "pgbouncer.ini"})
            std::filesystem::permissions(dir_ / f, std::filesystem::perms::owner_all |
                                                       std::filesystem::perms::others_read |
                                                       std::filesystem::perms::group_read);
        // It refuses to run as root; the private server's rule: as nobody then.
        const std::string ini = (dir_ / "pgbouncer.ini").string();
        std::vector<std::string> args;
        if (getuid() == 0) args = {"/usr/sbin/runuser", "-u", "nobody", "--"};
        args.insert(args.end(), {program, "-q", ini});
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
            ADD_FAILURE() << "pgbouncer cannot be started";
            pid_ = -1;
            return;
        }
        const std::string conninfo =
            "host=127.0.0.1 port=" + std::to_string(port_) + " dbname=zelio user=zelio";
        for (int i = 0; i < 100; ++i) {
            if (PQping(conninfo.c_str()) == PQPING_OK) return;
            usleep(50000);
        }
        ADD_FAILURE() << "pgbouncer does not answer on port " << port_;
    }
    ~Bouncer() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    int port() const { return port_; }

  private:
    corvel::test::TempDir dir_;
    pid_t pid_ = -1;
    int port_ = 0;
};

// A pooler that hands each transaction to any server session cannot keep a session's locks: it
// is refused at the connection, by name; one that keeps a server session per client works.
TEST_F(PgConnectionTest, APoolerInTransactionModeIsRefusedAndOneInSessionModeWorks) {
    for (const std::string mode : {"transaction", "session"}) {
        Bouncer bouncer(mode);
        ASSERT_FALSE(HasFailure());
        const std::string socket_dir = std::getenv("PGHOST");
        const std::string port = std::getenv("PGPORT");
        setenv("PGHOST", "127.0.0.1", 1);
        setenv("PGPORT", std::to_string(bouncer.port()).c_str(), 1);
        std::unique_ptr<PgConnection> c;
        std::string error;
        const Result r = PgConnection::connect(&c, &error);
        std::unique_ptr<PgConnection> second;
        const Result r2 = mode == "session" ? PgConnection::connect(&second) : Result{ZELIO_OK};
        setenv("PGHOST", socket_dir.c_str(), 1);
        setenv("PGPORT", port.c_str(), 1);
        if (mode == "transaction") {
            EXPECT_EQ(r, ZELIO_POOLER_REFUSED) << error;
            EXPECT_NE(error.find("connection pooler in transaction mode"), std::string::npos)
                << error;
            continue;
        }
        ASSERT_EQ(r, ZELIO_OK) << error;
        ASSERT_EQ(r2, ZELIO_OK);
        // Each keeps its own server session, and its locks in it.
        PgRows rows;
        ASSERT_EQ(c->exec("SELECT pg_try_advisory_lock(4260)", {}, &rows), ZELIO_OK);
        EXPECT_EQ(rows.integer(0, 0), 1);
        ASSERT_EQ(second->exec("SELECT pg_try_advisory_lock(4260)", {}, &rows), ZELIO_OK);
        EXPECT_EQ(rows.integer(0, 0), 0);
    }
}

TEST_F(PgConnectionTest, ServerThatIsDownIsAnIoError) {
    setenv("PGPORT", "1", 1);  // nothing listens there
    std::unique_ptr<PgConnection> c;
    std::string error;
    EXPECT_EQ(PgConnection::connect(&c, &error), ZELIO_IO_ERROR);
    EXPECT_FALSE(error.empty());
}

}  // namespace
