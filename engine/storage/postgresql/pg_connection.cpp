#include "storage/postgresql/pg_connection.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "storage/postgresql/pg_result.h"
#include "storage/postgresql/pq_library.h"
#include "storage/storage_error.h"
#include "trace.h"
#include "zelio32.h"

namespace zelio {
namespace {

// A peer that vanishes is noticed after kKeepaliveIdle + kKeepaliveCount * kKeepaliveInterval
// seconds of silence (40 s); unacknowledged data gives up after kUserTimeoutMs. Either way the
// server ends the session and frees its locks well within a minute.
constexpr const char* kKeepaliveIdle = "20";
constexpr const char* kKeepaliveInterval = "5";
constexpr const char* kKeepaliveCount = "4";
constexpr const char* kUserTimeoutMs = "40000";
// Results of sent statements that are not read back yet; more wait for them first. This bounds
// what the answers take in memory: a commit group sends all its rewrites before reading any
// answer. (libpq reads what the server sends while it cannot write, so neither side blocks on a
// full socket.)
constexpr int kMaxPending = 4096;

int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// What every engine session sets for itself, as each name is known to the server (an older
// server lacks idle_session_timeout). On a Unix socket the server ignores the TCP settings.
// enable_seqscan off: every statement of a session finds its rows by a key, and a plan kept for
// the session must go on doing so however the table grows. A plan made while the statistics
// said that the history table was empty read it whole for each rewrite's number (n x n rows).
const std::string kSessionSql =
    "SELECT pg_backend_pid(), count(set_config(v.name, v.setting, false)) FROM (VALUES "
    "('enable_seqscan', 'off'), "
    "('idle_session_timeout', '0'), ('idle_in_transaction_session_timeout', '0'), "
    "('statement_timeout', '0'), ('lock_timeout', '" +
    std::to_string(kLockTimeoutMs) + "'), ('tcp_keepalives_idle', '" + kKeepaliveIdle +
    "'), ('tcp_keepalives_interval', '" + kKeepaliveInterval + "'), ('tcp_keepalives_count', '" +
    kKeepaliveCount + "'), ('tcp_user_timeout', '" + kUserTimeoutMs +
    "')) v(name, setting) WHERE v.name IN (SELECT name FROM pg_catalog.pg_settings)";

// Server notices (an unlock of a lock not held) are no errors: traced, never printed.
void on_notice(void*, const char* message) {
    if (trace::enabled(trace::kConnection)) trace::line(trace::kConnection, message);
}

uint64_t big_endian(std::string_view bytes) {
    uint64_t v = 0;
    for (unsigned char c : bytes) v = (v << 8) | c;
    return v;
}

}  // namespace

std::string without_password(std::string message, std::string_view password) {
    if (password.empty()) return message;
    for (size_t at = message.find(password); at != std::string::npos;
         at = message.find(password, at)) {
        message.replace(at, password.size(), "***");
        at += 3;
    }
    return message;
}

PgRows::~PgRows() {
    reset(nullptr);
}

void PgRows::reset(pg_result* result) {
    if (result_ != nullptr) pq().clear(result_);
    result_ = result;
    error_ = 0;
    sqlstate_.clear();
}

void PgRows::set_error(Result code, std::string_view sqlstate) {
    reset(nullptr);
    error_ = code;
    sqlstate_.assign(sqlstate);
}

int PgRows::rows() const {
    return result_ == nullptr ? 0 : pq().ntuples(result_);
}

bool PgRows::null(int row, int column) const {
    return pq().get_is_null(result_, row, column) != 0;
}

std::string_view PgRows::bytes(int row, int column) const {
    return {pq().get_value(result_, row, column),
            static_cast<size_t>(pq().get_length(result_, row, column))};
}

int64_t PgRows::integer(int row, int column) const {
    std::string_view b = bytes(row, column);
    uint64_t v = big_endian(b);
    // Sign-extend int2 and int4; a bool is one byte, 0 or 1.
    if (b.size() == 2) return static_cast<int16_t>(v);
    if (b.size() == 4) return static_cast<int32_t>(v);
    return static_cast<int64_t>(v);
}

std::string_view PgRows::command() const {
    const char* c = result_ == nullptr ? "" : pq().cmd_status(result_);
    return c == nullptr ? "" : c;
}

int64_t PgRows::affected() const {
    const char* n = result_ == nullptr ? "" : pq().cmd_tuples(result_);
    return *n == '\0' ? 0 : std::strtoll(n, nullptr, 10);
}

Result PgConnection::connect(std::unique_ptr<PgConnection>* connection, std::string* error) {
    // Without libpq no server can be reached: the same answer as for a server that is down.
    std::string why;
    const PqFunctions* lib = load_pq(&why);
    if (lib == nullptr) {
        if (error != nullptr) *error = why;
        return storage_error(ZELIO_IO_ERROR, "the database server cannot be reached", why);
    }
    // Nothing but these: host, port, database, user and password come from libpq's environment,
    // its service file and its password file.
    const char* keywords[] = {"keepalives",
                              "keepalives_idle",
                              "keepalives_interval",
                              "keepalives_count",
                              "tcp_user_timeout",
                              "fallback_application_name",
                              nullptr};
    const char* values[] = {
        "1",       kKeepaliveIdle, kKeepaliveInterval, kKeepaliveCount, kUserTimeoutMs,
        "zelio32", nullptr};
    PGconn* conn = lib->connectdb_params(keywords, values, 0);
    if (conn == nullptr || lib->status(conn) != CONNECTION_OK ||
        lib->set_nonblocking(conn, 0) != 0 || lib->enter_pipeline_mode(conn) != 1) {
        const char* pass = conn == nullptr ? nullptr : lib->pass(conn);
        std::string text = without_password(
            conn == nullptr ? "out of memory" : lib->error_message(conn), pass ? pass : "");
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
        if (error != nullptr) *error = text;
        if (conn != nullptr) lib->finish(conn);
        const Result code = connect_failure_code(text);
        return storage_error(code,
                             code == ZELIO_IO_ERROR ? "the database server cannot be reached"
                                                    : "the database server refuses the session",
                             text);
    }
    lib->set_notice_processor(conn, on_notice, nullptr);
    std::unique_ptr<PgConnection> made(new PgConnection(conn));
    Result r = made->set_up_session();
    if (r != ZELIO_OK) {
        if (error != nullptr) *error = made->last_error();
        return r;
    }
    made->round_trips_ = 0;  // the statements' own from here
    *connection = std::move(made);
    return ZELIO_OK;
}

Result PgConnection::connect_failure_code(std::string_view message) {
    const auto has = [message](std::string_view part) {
        return message.find(part) != std::string_view::npos;
    };
    if (has("too many clients") || has("too many connections") ||
        has("connection slots are reserved"))
        return ZELIO_SERVER_FULL;
    if (has("authentication failed") || has("no pg_hba.conf entry") || has("pg_hba.conf rejects") ||
        has("no password supplied") || (has("role \"") && has("does not exist")))
        return ZELIO_LOGIN_REFUSED;
    if (has("permission denied")) return ZELIO_NOT_PERMITTED;
    return ZELIO_IO_ERROR;
}

Result PgConnection::set_up_session() {
    PgRows rows;
    Result r = exec(kSessionSql, {}, &rows);
    // A statement name that the session already has, on a session just begun, can only be
    // another client's: the server session is shared.
    const bool shared = r != ZELIO_OK && last_sqlstate_ == "42P05";
    if (r != ZELIO_OK && !shared) return r;
    // A pooler answers the connection with a process id of its own making.
    const int pid = shared || rows.rows() != 1 ? 0 : static_cast<int>(rows.integer(0, 0));
    if (!shared && pid == backend_pid()) {
        last_round_trip_ = now_ms();
        return ZELIO_OK;
    }
    if (!shared) {
        // Something stands between: a pooler. In session pooling this session keeps its server
        // session while it lives, so a second connection gets another one; in transaction
        // pooling the server session, idle now, is handed to it.
        std::unique_ptr<PgConnection> other;
        const char* keywords[] = {"fallback_application_name", nullptr};
        const char* values[] = {"zelio32", nullptr};
        PGconn* conn = pq().connectdb_params(keywords, values, 0);
        if (conn != nullptr && pq().status(conn) == CONNECTION_OK &&
            pq().set_nonblocking(conn, 0) == 0 && pq().enter_pipeline_mode(conn) == 1) {
            pq().set_notice_processor(conn, on_notice, nullptr);
            other.reset(new PgConnection(conn));
            PgRows theirs;
            const Result probe = other->exec("SELECT pg_backend_pid()", {}, &theirs);
            if (probe == ZELIO_OK && theirs.rows() == 1 &&
                static_cast<int>(theirs.integer(0, 0)) != pid) {
                last_round_trip_ = now_ms();
                if (trace::enabled(trace::kConnection))
                    trace::line(trace::kConnection,
                                "database server session " + std::to_string(pid) +
                                    " reached through a connection pooler in session mode");
                return ZELIO_OK;
            }
            // The same server session answers it, or knows its statement's name already
            // (42P05): shared. Any other failure is that failure's.
            if (probe != ZELIO_OK && other->last_sqlstate() != "42P05") {
                last_error_ = other->last_error();
                return probe;
            }
        } else {
            // No second session to compare with: nothing is known of the pooler's mode.
            last_error_ = conn == nullptr ? "out of memory" : pq().error_message(conn);
            while (!last_error_.empty() && last_error_.back() == '\n') last_error_.pop_back();
            if (conn != nullptr) pq().finish(conn);
            const Result code = connect_failure_code(last_error_);
            return storage_error(code, "a second session through the connection pooler",
                                 last_error_);
        }
    }
    last_error_ =
        "the database server " + server() +
        " is reached through a connection pooler in transaction mode (one server session for "
        "many clients, such as pgbouncer's pool_mode = transaction): file holds and record locks "
        "cannot live there; connect to the server itself or to a pool in session mode";
    return storage_error(ZELIO_POOLER_REFUSED, "the database server refuses the session",
                         last_error_);
}

int PgConnection::backend_pid() const {
    return pq().backend_pid(conn_);
}

bool PgConnection::alive() {
    if (broken_ || pq().status(conn_) != CONNECTION_OK) return false;
    if (pending_ == 0) {
        // Nothing is asked, so anything to read is the server's own: a session that it ends
        // says so (57P01 terminated, 57P05 idle too long) before it closes the connection.
        pollfd p{pq().socket(conn_), POLLIN, 0};
        if (p.fd >= 0 && ::poll(&p, 1, 0) > 0) {
            if (pq().consume_input(conn_) != 1 || pq().status(conn_) != CONNECTION_OK) {
                broken_ = true;
                fail("", pq().error_message(conn_));
                return false;
            }
            last_round_trip_ = 0;  // whatever it was, make sure now
        }
    }
    if (now_ms() - last_round_trip_ >= int64_t{kTouchSeconds} * 1000) {
        PgRows rows;
        if (exec("SELECT 1", {}, &rows) != ZELIO_OK || broken_) return false;
    }
    return true;
}

PgConnection::~PgConnection() {
    if (trace::enabled(trace::kConnection)) {
        trace::line(trace::kConnection, "database server session ends after " +
                                            std::to_string(round_trips_) + " round trips");
    }
    pq().finish(conn_);
}

std::string PgConnection::identifier(std::string_view name) const {
    char* quoted = pq().escape_identifier(conn_, name.data(), name.size());
    if (quoted == nullptr) return "\"\"";  // never names a table; the statement fails
    std::string out(quoted);
    pq().free_memory(quoted);
    return out;
}

std::string pg_int8_array(const std::vector<int64_t>& values) {
    std::string text = "{";
    for (int64_t value : values) {
        if (text.size() > 1) text += ",";
        text += std::to_string(value);
    }
    return text + "}";
}

std::string pg_text_array(const std::vector<std::string_view>& values) {
    std::string text = "{";
    for (std::string_view value : values) {
        if (text.size() > 1) text += ",";
        text += '"';
        for (char c : value) {
            if (c == '"' || c == '\\') text += '\\';
            text += c;
        }
        text += '"';
    }
    return text + "}";
}

namespace {

void put_int32(std::string* out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<char>(value >> shift));
}

}  // namespace

std::string pg_bytea_array(const std::vector<std::string_view>& values) {
    constexpr uint32_t kByteaOid = 17;
    std::string out;
    size_t size = 20;
    for (std::string_view value : values) size += 4 + value.size();
    out.reserve(size);
    put_int32(&out, 1);  // dimensions
    put_int32(&out, 0);  // no nulls
    put_int32(&out, kByteaOid);
    put_int32(&out, static_cast<uint32_t>(values.size()));
    put_int32(&out, 1);  // the first index
    for (std::string_view value : values) {
        put_int32(&out, static_cast<uint32_t>(value.size()));
        out.append(value);
    }
    return out;
}

void PgConnection::flush_waiting() {
    if (!flush_ || flushing_) return;
    flushing_ = true;
    flush_();
    flushing_ = false;
}

bool PgConnection::send_unlocks() {
    static const std::string unlock_all =
        "SELECT pg_advisory_unlock(u.k) FROM unnest($1::int8[]) AS u(k)";
    const std::string keys = pg_int8_array(unlocks_);
    unlocks_.clear();
    return queue(unlock_all, {{keys}}, nullptr);
}

bool PgConnection::queue(const std::string& sql, const std::vector<PgParam>& params, PgRows* rows) {
    flush_waiting();
    if (broken_) return false;
    if (!unlocks_.empty() && !send_unlocks()) return false;
    std::vector<std::string> texts(params.size());
    std::vector<const char*> values(params.size());
    std::vector<int> lengths(params.size());
    std::vector<int> formats(params.size());
    for (size_t i = 0; i < params.size(); ++i) {
        if (params[i].binary) {
            values[i] = params[i].value.data();
        } else {
            texts[i].assign(params[i].value);  // text must end in a NUL
            values[i] = texts[i].c_str();
        }
        lengths[i] = static_cast<int>(params[i].value.size());
        formats[i] = params[i].binary ? 1 : 0;
    }
    // Each text is parsed and planned once per session: its first use prepares it in the same
    // batch, ahead of it.
    auto it = prepared_.find(sql);
    bool fresh = it == prepared_.end();
    if (fresh) {
        // A name is never given twice: one whose preparation failed may still be known to the
        // server.
        it = prepared_.emplace(sql, "zelio_" + std::to_string(++names_)).first;
        if (pq().send_prepare(conn_, it->second.c_str(), sql.c_str(),
                              static_cast<int>(params.size()), nullptr) != 1) {
            prepared_.erase(it);
            broken_ = true;
            return false;
        }
    }
    if (pq().send_query_prepared(conn_, it->second.c_str(), static_cast<int>(params.size()),
                                 values.data(), lengths.data(), formats.data(), 1) != 1 ||
        pq().pipeline_sync(conn_) != 1) {
        broken_ = true;
        return false;
    }
    sent_.push_back(Sent{&it->first, fresh, rows, in_transaction_});
    ++pending_;
    return true;
}

Result PgConnection::fail(std::string_view sqlstate, const char* message) {
    const char* pass = pq().pass(conn_);
    last_error_ = without_password(message == nullptr ? "" : message, pass ? pass : "");
    while (!last_error_.empty() && (last_error_.back() == '\n' || last_error_.back() == ' '))
        last_error_.pop_back();
    last_sqlstate_ = sqlstate;
    return storage_error(result_from_sqlstate(sqlstate),
                         sqlstate.empty() ? std::string("database server")
                                          : "database server, SQLSTATE " + std::string(sqlstate),
                         last_error_);
}

std::string PgConnection::server() const {
    const char* host = pq().host(conn_);
    const char* port = pq().port(conn_);
    const char* database = pq().db(conn_);
    return std::string(host ? host : "") + ":" + (port ? port : "") + "/" +
           (database ? database : "");
}

Result PgConnection::drain() {
#ifdef ZELIO_TEST_HOOKS
    if (drop_after_send_) {
        // The connection is closed under libpq, and its descriptor made one whose reads find
        // the end at once: an answer the server already sent back cannot still be read, as it
        // could after a shutdown, so the loss does not depend on how quick the server is.
        drop_after_send_ = false;
        int ended[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ended) == 0) {
            ::close(ended[1]);
            ::dup2(ended[0], pq().socket(conn_));
            ::close(ended[0]);
        }
    }
#endif
    const int sent = pending_;
    Result result = drain_results();
    // Statements whose answers never came: committed or not, nobody can tell from here.
    outcome_unknown_ = broken_ && sent > 0 && result != ZELIO_OK;
    // A text whose preparation is not known to have succeeded is prepared afresh, under a new
    // name, at its next use; one that the server has keeps its name, whatever became of the
    // statement itself.
    for (const Sent& s : sent_) {
        if (s.prepared) prepared_.erase(*s.sql);
    }
    sent_.clear();
    last_round_trip_ = now_ms();
    return result;
}

Result PgConnection::drain_results() {
    ++round_trips_;
    Result result = ZELIO_OK;
    size_t next = 0;
    // A statement of a transaction whose answer never comes has failed with it: the server ends
    // the transaction with the session.
    const auto lost = [this](size_t from) {
        for (size_t i = from; i < sent_.size(); ++i) {
            if (sent_[i].in_transaction && transaction_error_ == ZELIO_OK)
                transaction_error_ = ZELIO_IO_ERROR;
        }
    };
    while (pending_ > 0) {
        --pending_;
        Sent* sent = next < sent_.size() ? &sent_[next] : nullptr;
        PgRows* into = sent == nullptr ? nullptr : sent->rows;
        ++next;
        // The preparation's answer comes before the statement's.
        bool awaiting_preparation = sent != nullptr && sent->prepared;
        bool synced = false;
        int nulls = 0;
        while (!synced) {
            PGresult* r = pq().get_result(conn_);
            if (r == nullptr) {
                // Between a statement's results and its sync; twice in a row, or on a broken
                // connection, nothing more will come.
                if (++nulls > 1 || pq().status(conn_) != CONNECTION_OK) {
                    broken_ = true;
                    if (result == ZELIO_OK) result = fail("", pq().error_message(conn_));
                    pending_ = 0;
                    lost(next - 1);
                    return result;
                }
                continue;
            }
            nulls = 0;
            ExecStatusType status = pq().result_status(r);
            if (status == PGRES_PIPELINE_SYNC) {
                synced = true;
                pq().clear(r);
            } else if (status == PGRES_PIPELINE_ABORTED) {
                // Skipped after the failure before it (a preparation), which is reported.
                pq().clear(r);
                if (result == ZELIO_OK) result = ZELIO_IO_ERROR;
                if (into != nullptr && into->error() == ZELIO_OK)
                    into->set_error(ZELIO_IO_ERROR, "");
                if (sent != nullptr && sent->in_transaction && transaction_error_ == ZELIO_OK)
                    transaction_error_ = ZELIO_IO_ERROR;
            } else if (awaiting_preparation && status == PGRES_COMMAND_OK) {
                awaiting_preparation = false;
                sent->prepared = false;  // the server has it: confirmed
                pq().clear(r);
            } else if (status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK) {
                if (into != nullptr) {
                    into->reset(r);
                } else {
                    pq().clear(r);
                }
            } else {
                awaiting_preparation = false;
                const char* state = pq().result_error_field(r, PG_DIAG_SQLSTATE);
                Result code = fail(state == nullptr ? "" : state, pq().result_error_message(r));
                if (result == ZELIO_OK) result = code;
                if (into != nullptr) into->set_error(code, state == nullptr ? "" : state);
                if (sent != nullptr && sent->in_transaction && transaction_error_ == ZELIO_OK)
                    transaction_error_ = code;
                pq().clear(r);
                if (pq().status(conn_) != CONNECTION_OK) {
                    broken_ = true;
                    pending_ = 0;
                    lost(next - 1);
                    return result;
                }
            }
        }
    }
    return result;
}

Result PgConnection::exec(const std::string& sql, const std::vector<PgParam>& params,
                          PgRows* rows) {
    if (rows != nullptr) rows->reset(nullptr);
    outcome_unknown_ = false;
    if (!queue(sql, params, rows)) {
        forget_sent();
        return fail("", pq().error_message(conn_));
    }
    Result r = drain();
    if (r == ZELIO_OK && deferred_error_ != ZELIO_OK) r = deferred_error_;
    deferred_error_ = ZELIO_OK;
    return r;
}

Result PgConnection::exec_batch(const std::vector<PgStatement>& statements) {
    // Room for the whole batch first: its results are read only at its end.
    if (pending_ > 0 && pending_ + statements.size() > static_cast<size_t>(kMaxPending)) {
        Result r = drain();
        if (r != ZELIO_OK && deferred_error_ == ZELIO_OK) deferred_error_ = r;
    }
    outcome_unknown_ = false;
    for (const PgStatement& s : statements) {
        if (s.rows != nullptr) s.rows->reset(nullptr);
        if (!queue(s.sql, s.params, s.rows)) {
            // Those queued before may have gone out: their answers will never be read.
            outcome_unknown_ = pending_ > 0;
            forget_sent();
            return fail("", pq().error_message(conn_));
        }
    }
    Result r = drain();
    if (r == ZELIO_OK && deferred_error_ != ZELIO_OK) r = deferred_error_;
    deferred_error_ = ZELIO_OK;
    return r;
}

Result PgConnection::settle() {
    flush_waiting();
    outcome_unknown_ = false;
    if (!unlocks_.empty() && !send_unlocks()) {
        forget_sent();
        return fail("", pq().error_message(conn_));
    }
    Result r = pending_ > 0 ? drain() : Result{ZELIO_OK};
    if (r == ZELIO_OK) r = deferred_error_;
    deferred_error_ = ZELIO_OK;
    return r;
}

void PgConnection::send(const std::string& sql, const std::vector<PgParam>& params, PgRows* rows) {
    if (rows != nullptr) rows->reset(nullptr);
    if (!queue(sql, params, rows)) {
        if (deferred_error_ == ZELIO_OK) deferred_error_ = fail("", pq().error_message(conn_));
        // Whatever went out before may never be answered now.
        for (const Sent& s : sent_) {
            if (s.in_transaction && transaction_error_ == ZELIO_OK)
                transaction_error_ = ZELIO_IO_ERROR;
        }
        if (in_transaction_ && transaction_error_ == ZELIO_OK) transaction_error_ = ZELIO_IO_ERROR;
        return;
    }
    if (pending_ >= kMaxPending) {
        Result r = drain();
        if (r != ZELIO_OK && deferred_error_ == ZELIO_OK) deferred_error_ = r;
    }
}

void PgConnection::forget_sent() {
    for (const Sent& s : sent_) {
        if (s.in_transaction && transaction_error_ == ZELIO_OK) transaction_error_ = ZELIO_IO_ERROR;
    }
    if (in_transaction_ && transaction_error_ == ZELIO_OK) transaction_error_ = ZELIO_IO_ERROR;
    pending_ = 0;
    sent_.clear();
}

void PgConnection::begin() {
    transaction_error_ = ZELIO_OK;
    in_transaction_ = true;
    send("BEGIN ISOLATION LEVEL READ COMMITTED", {});
}

void PgConnection::end_transaction(bool commit, PgRows* rows) {
    send(commit ? "COMMIT" : "ROLLBACK", {}, rows);
    in_transaction_ = false;
    unlocks_.insert(unlocks_.end(), unlocks_after_transaction_.begin(),
                    unlocks_after_transaction_.end());
    unlocks_after_transaction_.clear();
    if (!unlocks_.empty() && !send_unlocks()) {
        if (deferred_error_ == ZELIO_OK) deferred_error_ = fail("", pq().error_message(conn_));
    }
}

void PgConnection::unlock_record(int64_t key) {
    (in_transaction_ ? unlocks_after_transaction_ : unlocks_).push_back(key);
}

}  // namespace zelio
