// One server session of one engine connection: a libpq connection in pipeline mode.
//
// The session carries the connection's advisory locks, so the Locks and the Storage of a
// database on one engine connection share one PgConnection (by shared_ptr); the session, and
// every lock in it, ends when the last of them lets it go, or when the process dies.
//
// Every statement is its own implicit transaction, committed before its result is read back, and
// a prepared statement of the session from its second use on; but for those sent between begin()
// and end_transaction(), which make one transaction (a commit group).
// exec() sends a statement and waits for its result: one round trip. send() sends a statement
// without waiting (an unlock, a rewrite of a group), its result read by the next exchange: exec(),
// exec_batch() or settle(). Used from one thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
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
    // The command tag ("COMMIT", "ROLLBACK", "UPDATE 1", ...); "" without a result.
    std::string_view command() const;
    // Takes `result` (null: none), and forgets any failure.
    void reset(pg_result* result);
    // When the statement failed: its engine code, and the server's SQLSTATE ("" when the server
    // gave none: the statement was skipped, or its answer was lost with the connection).
    Result error() const { return error_; }
    std::string_view sqlstate() const { return sqlstate_; }
    void set_error(Result code, std::string_view sqlstate);

  private:
    pg_result* result_ = nullptr;
    Result error_ = 0;
    std::string sqlstate_;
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
    // within a minute, and sets what the session relies on whatever the server's or the
    // role's defaults: no idle or statement timeout ends it, a lock held by a stranger fails a
    // statement after kLockTimeoutMs instead of blocking it, and the server's side of the
    // connection gives up on a vanished workstation as soon as this side does (its
    // tcp_keepalives_* and tcp_user_timeout). A connection pooler that hands each transaction
    // to any server session is refused: session locks cannot live there.
    //
    // Failures (the reason, without any password, goes to the trace at level 0 and into *error
    // when given): ZELIO_LOGIN_REFUSED (authentication failed, no such role, no pg_hba.conf
    // entry), ZELIO_SERVER_FULL (too many connections), ZELIO_NOT_PERMITTED (no right to
    // connect to the database), ZELIO_POOLER_REFUSED, ZELIO_IO_ERROR otherwise (the server
    // cannot be reached). libpq is loaded here the first time (pq_library.h); a libpq that
    // cannot be loaded is such a failure, its reason naming the file.
    static Result connect(std::unique_ptr<PgConnection>* connection, std::string* error = nullptr);

    // The engine code of a failed connection's libpq message (the message is the server's in
    // English, or libpq's own): ZELIO_LOGIN_REFUSED, ZELIO_SERVER_FULL, ZELIO_NOT_PERMITTED
    // or ZELIO_IO_ERROR.
    static Result connect_failure_code(std::string_view message);

    // Whether the session still lives, told without a round trip where possible: whatever the
    // server has sent unasked (a notice that it ends the session, the end of the connection) is
    // read first; once kTouchSeconds have passed since the last round trip, one is made. False
    // once the session is lost, and from then on.
    bool alive();

    // True when the last exec() or exec_batch() sent its statements whole but the connection
    // broke before all their answers came: whether they committed is unknown.
    bool outcome_unknown() const { return outcome_unknown_; }
    // The server process of this session (for a check made from another session).
    int backend_pid() const;

    // A test build's way to lose the answer of a commit: the next exec_batch() or exec() sends
    // its statements, then closes the connection before reading their answers.
    void drop_after_next_send() { drop_after_send_ = true; }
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
    // Sends `sql` and returns without waiting; see above. Its rows go to *rows (which may be
    // null, and must stay until the next exchange has read them). A failure to send is returned
    // by the next exchange.
    void send(const std::string& sql, const std::vector<PgParam>& params, PgRows* rows = nullptr);

    // An explicit transaction, in READ COMMITTED whatever the session's default: begin() sends
    // its BEGIN, and every statement sent from then on is in it until end_transaction() sends
    // COMMIT (or ROLLBACK), whose answer goes to *rows. Nothing waits. A COMMIT of a transaction
    // in which a statement failed answers "ROLLBACK": nothing of it is committed.
    void begin();
    void end_transaction(bool commit, PgRows* rows);
    bool in_transaction() const { return in_transaction_; }
    // Whether a statement of the transaction under way (or of the last one, until the next
    // begin()) has failed, as the answers read so far tell; and the first such failure's code.
    bool transaction_failed() const { return transaction_error_ != 0; }
    Result transaction_error() const { return transaction_error_; }
    // Gives up the record lock `key` (an advisory lock on one int8: pg_record_lock_key) once no
    // transaction is open: with the next statement sent outside one, else right after the
    // transaction's end (an unlock then is not lost with a transaction that failed). The unlocks
    // that wait go out together, in one statement ahead of the next one sent, or with settle().
    void unlock_record(int64_t key);

    // What waits to be sent ahead of every later statement and of every wait for answers (a
    // commit group's rewrites, gathered into one statement): `flush` sends it through send(),
    // and is called before the next statement is queued or settle() waits. Null: nothing.
    void set_flush(std::function<void()> flush) { flush_ = std::move(flush); }

    // A table that has locked records ahead of its walk asks unlocks to leave their answers to
    // the next exchange (a walk has one soon), instead of waiting for them (hold_unlock_answers).
    void defer_unlock_answers(bool on) { deferring_unlocks_ += on ? 1 : -1; }
    bool unlock_answers_deferred() const { return deferring_unlocks_ > 0; }
    // Waits for the answers of every statement sent, if any (one round trip then, none
    // otherwise): once it returns, the server has carried them out. The first failure among them
    // is returned, and is then not returned again by exec().
    Result settle();

    // `name` as an SQL identifier, whatever bytes it holds.
    std::string identifier(std::string_view name) const;

    // Times this session has waited for the server since connect() set it up.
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
    bool queue(const std::string& sql, const std::vector<PgParam>& params, PgRows* rows);
    // Reads the results of every statement sent, each into the PgRows it was sent with.
    Result drain();
    Result drain_results();
    // Every statement queued is given up unread (the connection is broken).
    void forget_sent();
    Result fail(std::string_view sqlstate, const char* message);
    Result set_up_session();

    // One statement sent whose results are not read yet; `prepared` tells that its text was
    // prepared ahead of it in the same batch (that preparation's result comes first).
    struct Sent {
        const std::string* sql;  // a key of prepared_
        bool prepared;
        PgRows* rows;         // where its rows go (null: nowhere)
        bool in_transaction;  // sent inside begin() ... end_transaction()
    };

    pg_conn* conn_;
    int pending_ = 0;  // statements sent whose results are not read yet (sent_.size())
    std::vector<Sent> sent_;
    uint64_t names_ = 0;  // statement names handed out: a name is never used twice
    bool outcome_unknown_ = false;
    bool drop_after_send_ = false;
    int64_t last_round_trip_ = 0;  // steady clock, milliseconds
    bool broken_ = false;          // a send failed: every exec fails until the session is replaced
    Result deferred_error_ = 0;
    bool in_transaction_ = false;
    Result transaction_error_ = 0;
    int deferring_unlocks_ = 0;
    // Sends the record unlocks that wait (unlock_record), if any, as one statement.
    bool send_unlocks();
    // Calls flush_, once: what it sends goes straight out.
    void flush_waiting();
    std::function<void()> flush_;
    bool flushing_ = false;
    // Record unlocks waiting for the next statement, and for the open transaction's end.
    std::vector<int64_t> unlocks_, unlocks_after_transaction_;
    uint64_t round_trips_ = 0;
    std::string last_error_;
    std::map<std::string, std::string> prepared_;  // statement text -> its name in the session
    std::string last_sqlstate_;
};

// `values` as the text of an SQL array ("{1,2,3}"), for a parameter of type int8[].
std::string pg_int8_array(const std::vector<int64_t>& values);
// `values` as the text of an SQL array of texts, each quoted, for a parameter of type text[].
std::string pg_text_array(const std::vector<std::string_view>& values);
// `values` in the server's binary form of a one-dimensional bytea[] without nulls, for a binary
// parameter of type bytea[].
std::string pg_bytea_array(const std::vector<std::string_view>& values);

// What an engine session sets (PgConnection::connect), for the tests and the documentation.
inline constexpr int kLockTimeoutMs = 2000;
inline constexpr int kTouchSeconds = 3;

// `message` with every occurrence of `password` replaced (a libpq message never quotes the
// password; this keeps it so should one ever do).
std::string without_password(std::string message, std::string_view password);

}  // namespace zelio
