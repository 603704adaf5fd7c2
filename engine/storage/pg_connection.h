// One server session of one engine connection: a libpq connection in pipeline mode.
//
// The session carries the connection's advisory locks, so the Locks and the Storage of a
// database on one engine connection share one PgConnection (by shared_ptr); the session, and
// every lock in it, ends when the last of them lets it go, or when the process dies.
//
// Every statement is its own implicit transaction, committed before its result is read back, and
// a prepared statement of the session from its second use on.
// exec() sends a statement and waits for its result: one round trip. send() sends a statement
// without waiting (an unlock, whose answer nobody needs at once); its result is read, and any
// error in it reported, by the next exec(). Used from one thread at a time.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "storage/storage.h"

struct pg_conn;
struct pg_result;

namespace zelio {

// A statement's parameter: bytes passed as they are (a bytea), or text.
struct PgParam {
    std::string_view value;
    bool binary = false;
};

// A statement's result, read in binary form. Owns the libpq result.
class PgRows {
  public:
    PgRows() = default;
    ~PgRows();
    PgRows(const PgRows&) = delete;
    PgRows& operator=(const PgRows&) = delete;

    int rows() const;
    bool null(int row, int column) const;
    std::string_view bytes(int row, int column) const;
    int64_t integer(int row, int column) const;  // int2, int4, int8 or bool
    // The row count of an UPDATE.
    int64_t affected() const;
    void reset(pg_result* result);

  private:
    pg_result* result_ = nullptr;
};

// One statement of a batch (PgConnection::exec_batch): its text, its parameters and where its
// rows go (null: nowhere).
struct PgStatement {
    const std::string& sql;
    std::vector<PgParam> params;
    PgRows* rows = nullptr;
};

class PgConnection {
  public:
    // Connects to the server that libpq's environment names (PGHOST, PGPORT, PGDATABASE,
    // PGUSER, PGSERVICE, PGPASSFILE, ...), with TCP keepalives that notice a vanished peer
    // within a minute. ZELIO_IO_ERROR when it cannot (the reason, without any password, goes to
    // the trace at level 0 and into *error when given). libpq is loaded here the first time
    // (pq_library.h); a libpq that cannot be loaded is such a failure, its reason naming the file.
    static Result connect(std::unique_ptr<PgConnection>* connection, std::string* error = nullptr);
    ~PgConnection();  // ends the session; the round trips go to the trace at level 1
    PgConnection(const PgConnection&) = delete;
    PgConnection& operator=(const PgConnection&) = delete;

    // Runs `sql` and waits for its rows into *rows (which may be null). On failure the reason
    // goes to the trace at level 0 and the SQLSTATE's engine code is returned; a connection lost
    // before or during the statement gives ZELIO_IO_ERROR, never ZELIO_OK.
    Result exec(const std::string& sql, const std::vector<PgParam>& params, PgRows* rows);
    // Runs the statements in their order, each its own implicit transaction begun only when the
    // one before it has committed, and waits once for all their results: one round trip. Each
    // runs whatever the ones before it answered; the first failure is returned (as exec() says)
    // and the rows of every statement that succeeded are in its PgRows.
    Result exec_batch(const std::vector<PgStatement>& statements);
    // Sends `sql` and returns without waiting; see above.
    void send(const std::string& sql, const std::vector<PgParam>& params);
    // Waits for the answers of every statement sent, if any (one round trip then, none
    // otherwise): once it returns, the server has carried them out. The first failure among them
    // is returned, and is then not returned again by exec().
    Result settle();

    // `name` as an SQL identifier, whatever bytes it holds.
    std::string identifier(std::string_view name) const;

    // Times this session has waited for the server.
    uint64_t round_trips() const { return round_trips_; }
    // The last error text, without any password, and its SQLSTATE ("" when the server never
    // answered).
    const std::string& last_error() const { return last_error_; }
    const std::string& last_sqlstate() const { return last_sqlstate_; }
    // The server this session talks to, for messages: "HOST:PORT/DATABASE" (HOST the socket's
    // directory for a Unix socket). Never the user or a password.
    std::string server() const;

  private:
    explicit PgConnection(pg_conn* conn) : conn_(conn) {}
    bool queue(const std::string& sql, const std::vector<PgParam>& params);
    // Reads the results of every statement sent; those of the last `count` into rows[0] to
    // rows[count - 1] (null entries: nowhere).
    Result drain(PgRows* const* rows, int count);
    Result drain_results(PgRows* const* rows, int count);
    Result fail(std::string_view sqlstate, const char* message);

    pg_conn* conn_;
    int pending_ = 0;      // statements sent whose results are not read yet
    bool broken_ = false;  // a send failed: every exec fails until the session is replaced
    Result deferred_error_ = 0;
    uint64_t round_trips_ = 0;
    std::string last_error_;
    std::map<std::string, std::string> prepared_;  // statement text -> its name in the session
    std::vector<std::string> unconfirmed_;         // prepared in the batch not yet read back
    std::string last_sqlstate_;
};

// `message` with every occurrence of `password` replaced (a libpq message never quotes the
// password; this keeps it so should one ever do).
std::string without_password(std::string message, std::string_view password);

}  // namespace zelio
