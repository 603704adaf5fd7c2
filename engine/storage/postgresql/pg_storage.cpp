#include "storage/postgresql/pg_storage.h"

#include <chrono>
#include <cstdlib>
#include <thread>
#include <utility>

#include "codepage/cp1252.h"
#include "common/schema.h"
#include "storage/postgresql/pg_connection.h"
#include "storage/postgresql/pg_locks.h"
#include "storage/storage_error.h"
#include "trace.h"
#include "zelio32.h"

namespace zelio {
namespace {

PgParam bytes(std::string_view b) {
    return {b, true};
}

PgParam text(std::string_view t) {
    return {t, false};
}

// A test build loses the answer of the Nth rewrite of the process (ZELIO_TEST_DROP_AFTER_REWRITES):
// the connection closes once the rewrite is sent.
void arm_test_drop(PgConnection& connection) {
#ifdef ZELIO_TEST_HOOKS
    static int rewrites = 0;
    const char* n = std::getenv("ZELIO_TEST_DROP_AFTER_REWRITES");
    if (n != nullptr && ++rewrites == std::atoi(n)) connection.drop_after_next_send();
#else
    (void)connection;
#endif
}

// Whether a rewrite whose answer was lost is committed, asked on a session of its own: the
// history row it stored (`check_sql` with `params` counts it), or the record as written. The
// old session's server process is given a few seconds to end first, so that a commit it is
// still making is seen. ZELIO_OK when it is committed, ZELIO_NOT_FOUND when not,
// ZELIO_IO_ERROR when no session can tell (the server stays away for kTruthSeconds).
Result committed_after_lost_answer(int old_pid, const std::string& check_sql,
                                   const std::vector<PgParam>& params) {
    constexpr int kTruthSeconds = 20;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(kTruthSeconds);
    std::unique_ptr<PgConnection> fresh;
    for (;;) {
        std::string why;
        if (PgConnection::connect(&fresh, &why) == ZELIO_OK) break;
        if (std::chrono::steady_clock::now() >= until) return ZELIO_IO_ERROR;
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    const std::string pid = std::to_string(old_pid);
    for (int i = 0; i < 50; ++i) {
        PgRows busy;
        if (fresh->exec("SELECT count(*) FROM pg_catalog.pg_stat_activity WHERE pid = $1::int4 "
                        "AND state = 'active'",
                        {{pid}}, &busy) != ZELIO_OK)
            return ZELIO_IO_ERROR;
        if (busy.rows() == 1 && busy.integer(0, 0) == 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    PgRows found;
    if (fresh->exec(check_sql, params, &found) != ZELIO_OK || found.rows() != 1)
        return ZELIO_IO_ERROR;
    return found.integer(0, 0) > 0 ? ZELIO_OK : ZELIO_NOT_FOUND;
}

// What committed_after_lost_answer found, as the trace and the error say it.
const char* lost_answer_finding(Result truth) {
    if (truth == ZELIO_OK) return "a new session finds it committed";
    if (truth == ZELIO_NOT_FOUND) return "a new session finds it not committed";
    return "no new session can tell whether it was committed";
}

// The history's side of one connection's database: its tables, made when the first rewrite that
// records one finds them missing, and the session ids reserved from its sequence.
class PgHistory {
  public:
    PgHistory(std::shared_ptr<PgConnection> connection, std::string schema)
        : connection_(std::move(connection)), schema_(std::move(schema)) {}

    // Makes sure the tables are there and that `session` has an id (stored or reserved).
    Result prepare(HistorySession& session) {
        if (!ready_) {
            PgRows rows;
            Result r = connection_->exec(
                "SELECT to_regclass(quote_ident($1) || '.zelio_history_rewrites') IS NOT NULL",
                {text(schema_)}, &rows);
            if (r != ZELIO_OK) return r;
            if (rows.rows() != 1 || rows.integer(0, 0) == 0) {
                // One maker at a time, so that two first rewrites never race on the catalogue.
                std::string make = "DO $zelio$ BEGIN PERFORM pg_advisory_xact_lock(" +
                                   std::to_string(kMakerLock) + ");";
                for (const std::string& sql :
                     pg_create_history_sql(connection_->identifier(schema_)))
                    make += " " + sql + ";";
                make += " END $zelio$";
                r = connection_->exec(make, {}, nullptr);
                if (r != ZELIO_OK) return r;
            }
            ready_ = true;
        }
        if (session.id != 0 || session.reserved != 0) return ZELIO_OK;
        PgRows rows;
        Result r = connection_->exec(
            "SELECT nextval(to_regclass(quote_ident($1) || '.zelio_history_session_ids'))",
            {text(schema_)}, &rows);
        if (r != ZELIO_OK) return r;
        if (rows.rows() != 1 || rows.null(0, 0)) return ZELIO_IO_ERROR;
        session.reserved = rows.integer(0, 0);
        return ZELIO_OK;
    }

  private:
    static constexpr int64_t kMakerLock = 0x7a656c696f686973;  // "zeliohis"

    std::shared_ptr<PgConnection> connection_;
    const std::string schema_;
    bool ready_ = false;
};

class PgTable final : public Table {
  public:
    PgTable(std::shared_ptr<PgConnection> connection, std::string schema, const std::string& table,
            PgHistory* history)
        : connection_(std::move(connection)),
          schema_(std::move(schema)),
          table_(table),
          history_(history),
          recorded_(recorded_sql(table, connection_->identifier(schema_), false)),
          recorded_first_(recorded_sql(table, connection_->identifier(schema_), true)),
          read_("SELECT record FROM " + table + " WHERE key = $1"),
          key_after_("SELECT key FROM " + table + " WHERE key > $1 ORDER BY key LIMIT 1"),
          key_from_("SELECT key FROM " + table + " WHERE key >= $1 ORDER BY key LIMIT 1"),
          row_after_(row_sql(table, ">")),
          row_from_(row_sql(table, ">=")),
          replace_("UPDATE " + table + " SET record = $2 WHERE key = $1"),
          lock_(kPgTryRecordLockSql),
          unlock_(kPgRecordUnlockSql),
          unlock_if_written_("SELECT pg_advisory_unlock($1::int8) FROM " + table +
                             " WHERE key = $2 AND record = $3") {}

    Result read(std::string_view key, std::string* record) override {
        PgRows rows;
        Result r = connection_->exec(read_, {bytes(key)}, &rows);
        if (r != ZELIO_OK) return r;
        if (rows.rows() == 0) return ZELIO_NOT_FOUND;
        if (rows.null(0, 0)) return ZELIO_IO_ERROR;
        record->assign(rows.bytes(0, 0));
        return ZELIO_OK;
    }

    Result next_key(std::string_view from, bool inclusive, std::string* key) override {
        PgRows rows;
        Result r = connection_->exec(inclusive ? key_from_ : key_after_, {bytes(from)}, &rows);
        if (r != ZELIO_OK) return r;
        if (rows.rows() == 0) return ZELIO_END_OF_FILE;
        key->assign(rows.bytes(0, 0));
        return ZELIO_OK;
    }

    Result next_record(std::string_view from, bool inclusive, std::string* key, std::string* record,
                       std::string* following, bool* has_following) override {
        PgRows rows;
        Result r = connection_->exec(inclusive ? row_from_ : row_after_, {bytes(from)}, &rows);
        if (r != ZELIO_OK) return r;
        return take_row(rows, key, record, following, has_following);
    }

    Result replace(std::string_view key, std::string_view record, HistoryWrite* history) override {
        if (history != nullptr) return replace_recorded(key, record, *history, 0, nullptr);
        PgRows rows;
        arm_test_drop(*connection_);
        Result r = connection_->exec(replace_, {bytes(key), bytes(record)}, &rows);
        if (r != ZELIO_OK && connection_->outcome_unknown() &&
            written_after_lost_answer(key, record))
            return ZELIO_OK;
        if (r != ZELIO_OK) return r;
        return static_cast<Result>(rows.affected() == 0 ? ZELIO_NOT_FOUND : ZELIO_OK);
    }

    // The try of the lock and the read in one round trip: the server runs the read, its own
    // transaction, after the try has answered, so what it reads was committed before the lock
    // was ours. When the try fails the read has run for nothing.
    Result lock_next_record(Locks&, uint64_t lock, uint64_t* token, std::string_view from,
                            bool inclusive, std::string* key, std::string* record,
                            std::string* following, bool* has_following) override {
        std::string k = std::to_string(pg_record_lock_key(schema_, lock));
        PgRows locked, rows;
        Result r = connection_->exec_batch(
            {{lock_, {{k}}, &locked}, {inclusive ? row_from_ : row_after_, {bytes(from)}, &rows}});
        bool held = locked.rows() == 1 && !locked.null(0, 0) && locked.integer(0, 0) == 1;
        if (r == ZELIO_OK && locked.rows() == 1 && !held) return ZELIO_LOCKED;
        if (r == ZELIO_OK && !held) r = ZELIO_IO_ERROR;
        if (r == ZELIO_LOCKED) r = ZELIO_IO_ERROR;  // a server error, not another's lock
        if (r == ZELIO_OK) r = take_row(rows, key, record, following, has_following);
        if (r != ZELIO_OK && held) unlock(k);
        if (r == ZELIO_OK) *token = 0;
        return r;
    }

    // The rewrite and the unlock in one round trip. The unlock runs, in a transaction of its
    // own after the rewrite's commit, only when the record holds what was written: a failed
    // rewrite keeps its lock, and nobody takes the lock before the rewrite can be seen.
    Result replace_and_unlock(Locks&, uint64_t lock, uint64_t, std::string_view key,
                              std::string_view record, HistoryWrite* history,
                              bool* unlocked) override {
        if (history != nullptr) return replace_recorded(key, record, *history, lock, unlocked);
        std::string k = std::to_string(pg_record_lock_key(schema_, lock));
        PgRows updated, freed;
        arm_test_drop(*connection_);
        Result r = connection_->exec_batch(
            {{replace_, {bytes(key), bytes(record)}, &updated},
             {unlock_if_written_, {{k}, bytes(key), bytes(record)}, &freed}});
        *unlocked = freed.rows() == 1;
        if (r != ZELIO_OK && connection_->outcome_unknown() &&
            written_after_lost_answer(key, record)) {
            *unlocked = true;
            return ZELIO_OK;
        }
        if (r != ZELIO_OK) return r;
        return static_cast<Result>(updated.affected() == 0 ? ZELIO_NOT_FOUND : ZELIO_OK);
    }

  private:
    // Without a history row, the record itself tells: it holds what was written (had it held
    // that before, the rewrite changed nothing either way).
    bool written_after_lost_answer(std::string_view key, std::string_view record) {
        const Result truth = committed_after_lost_answer(
            connection_->backend_pid(),
            "SELECT count(*) FROM " + table_ + " WHERE key = $1 AND record = $2",
            {bytes(key), bytes(record)});
        storage_error(ZELIO_IO_ERROR, "the answer to a rewrite in " + schema_ + " was lost",
                      lost_answer_finding(truth));
        return truth == ZELIO_OK;
    }

    // The rewrite and its history row in one statement, and so in one transaction, with the
    // record as it was read in the statement's snapshot; with `unlocked`, followed in the same
    // round trip by the unlock of `lock` as replace_and_unlock makes it.
    Result replace_recorded(std::string_view key, std::string_view record, HistoryWrite& history,
                            uint64_t lock, bool* unlocked) {
        if (unlocked != nullptr) *unlocked = false;
        HistorySession& session = *history.session;
        if (Result r = history_->prepare(session); r != ZELIO_OK) return r;
        const bool first = session.id == 0;
        const std::string id = std::to_string(first ? session.reserved : session.id);
        const std::string seq = std::to_string(session.rewrites + 1);
        const std::string subtype = std::to_string(history.subtype);
        const std::string pid = std::to_string(session.who.pid);
        std::vector<PgParam> params = {bytes(key),         bytes(record),
                                       text(id),           text(seq),
                                       text(history.time), text(history.code),
                                       text(subtype),      text(history.images ? "t" : "f")};
        if (first) {
            params.insert(params.end(), {text(session.began), text(session.who.user_id),
                                         text(session.who.os_user), text(session.who.host),
                                         text(session.who.program), text(pid)});
        }
        const std::string& sql = first ? recorded_first_ : recorded_;
        PgRows written, freed;
        Result r;
        arm_test_drop(*connection_);
        if (unlocked == nullptr) {
            r = connection_->exec(sql, params, &written);
        } else {
            std::string k = std::to_string(pg_record_lock_key(schema_, lock));
            r = connection_->exec_batch(
                {{sql, params, &written},
                 {unlock_if_written_, {{k}, bytes(key), bytes(record)}, &freed}});
            *unlocked = freed.rows() == 1;
        }
        bool settled = false;
        if (r != ZELIO_OK && connection_->outcome_unknown()) {
            // The session's record lock went with it; the history row tells the truth.
            const Result truth = committed_after_lost_answer(
                connection_->backend_pid(),
                "SELECT count(*) FROM " + connection_->identifier(schema_) +
                    ".zelio_history_rewrites WHERE session = $1::int8 AND seq = $2::int8",
                {text(id), text(seq)});
            storage_error(r, "the answer to a rewrite in " + schema_ + " was lost",
                          lost_answer_finding(truth));
            if (truth != ZELIO_OK) return r;
            r = ZELIO_OK;
            settled = true;
            if (unlocked != nullptr) *unlocked = true;
        }
        if (r != ZELIO_OK) return r;
        if (!settled && written.affected() == 0) return ZELIO_NOT_FOUND;
        if (first) {
            session.id = session.reserved;
            session.reserved = 0;
        }
        ++session.rewrites;
        return ZELIO_OK;
    }

    // $1 key, $2 record, $3 session, $4 seq, $5 time, $6 code, $7 subtype, $8 images; for the
    // session's first rewrite also $9 began, $10 user id, $11 system user, $12 host,
    // $13 program, $14 pid. The session's row is stored only with a rewrite that is.
    static std::string recorded_sql(const std::string& table, const std::string& schema,
                                    bool first) {
        std::string sql = "WITH old AS (SELECT record FROM " + table +
                          " WHERE key = $1), upd AS (UPDATE " + table +
                          " SET record = $2 WHERE key = $1 RETURNING key)";
        if (first) {
            sql += ", ses AS (INSERT INTO " + schema +
                   ".zelio_history_sessions(id, began, user_id, os_user, host, program, pid) "
                   "SELECT $3::int8, $9::text, $10::text, $11::text, $12::text, $13::text, "
                   "$14::int8 FROM upd)";
        }
        return sql + " INSERT INTO " + schema +
               ".zelio_history_rewrites(session, seq, at, code, subtype, key, record_before, "
               "record_after) SELECT $3::int8, $4::int8, $5::text, $6::text, $7::int4, upd.key, "
               "CASE WHEN $8::bool THEN (SELECT record FROM old) END, "
               "CASE WHEN $8::bool THEN $2::bytea END FROM upd";
    }

    static Result take_row(const PgRows& rows, std::string* key, std::string* record,
                           std::string* following, bool* has_following) {
        if (rows.rows() == 0) return ZELIO_END_OF_FILE;
        if (rows.null(0, 1)) return ZELIO_IO_ERROR;
        key->assign(rows.bytes(0, 0));
        record->assign(rows.bytes(0, 1));
        if (following != nullptr) {
            *has_following = !rows.null(0, 2);
            if (*has_following) following->assign(rows.bytes(0, 2));
        }
        return ZELIO_OK;
    }

    void unlock(const std::string& k) {
        connection_->send(unlock_, {{k}});
        connection_->settle();
    }

    // The row at or after $1 and the key after it, in one statement and so in one snapshot.
    static std::string row_sql(const std::string& table, const char* op) {
        return "SELECT a.key, a.record, (SELECT b.key FROM " + table +
               " b WHERE b.key > a.key ORDER BY b.key LIMIT 1) FROM (SELECT key, record FROM " +
               table + " WHERE key " + op + " $1 ORDER BY key LIMIT 1) a";
    }

    std::shared_ptr<PgConnection> connection_;
    const std::string schema_;
    const std::string table_;  // quoted, with its schema
    PgHistory* history_;
    const std::string recorded_, recorded_first_;
    const std::string read_, key_after_, key_from_, row_after_, row_from_, replace_;
    const std::string lock_, unlock_, unlock_if_written_;
};

class PgStorage final : public Storage {
  public:
    PgStorage(std::shared_ptr<PgConnection> connection, std::string schema)
        : connection_(std::move(connection)),
          schema_(std::move(schema)),
          history_(connection_, schema_) {}

    Result describe(std::string_view code, int16_t subtype, int* key_length) override {
        std::string sub = std::to_string(subtype);
        std::string name = schema::table_name(code, subtype);
        PgRows rows;
        // As on SQLite, a row naming a table that is not there describes no file.
        Result r = connection_->exec(
            "SELECT f.key_length FROM " + connection_->identifier(schema_) +
                ".zelio_files f WHERE f.code = $1 AND f.subtype = $2::int4 AND "
                "to_regclass(quote_ident($3) || '.' || quote_ident($4)) IS NOT NULL",
            {{code}, {sub}, {schema_}, {name}}, &rows);
        if (r != ZELIO_OK) return r;
        if (rows.rows() == 0) return ZELIO_FILE_NOT_FOUND;
        if (rows.null(0, 0)) return ZELIO_IO_ERROR;
        int64_t length = rows.integer(0, 0);
        // A key longer than the record buffer cannot be read back; the row is damaged.
        if (length < 1 || length > schema::kRecordSize) return ZELIO_IO_ERROR;
        *key_length = static_cast<int>(length);
        return ZELIO_OK;
    }

    Result open_table(std::string_view code, int16_t subtype,
                      std::unique_ptr<Table>* table) override {
        std::string name = schema::table_name(code, subtype);
        // Both columns must be there as bytea, or every statement on the table would fail.
        PgRows rows;
        Result r = connection_->exec(
            "SELECT count(*) FROM pg_attribute WHERE attrelid = "
            "to_regclass(quote_ident($1) || '.' || quote_ident($2)) AND attname IN ('key', "
            "'record') AND atttypid = 'bytea'::regtype AND NOT attisdropped",
            {{schema_}, {name}}, &rows);
        if (r != ZELIO_OK) return r;
        if (rows.rows() != 1 || rows.integer(0, 0) != 2) {
            return storage_error(ZELIO_IO_ERROR, "table " + schema_ + "." + trace::printable(name),
                                 "lacks its bytea column key or record");
        }
        *table = std::make_unique<PgTable>(
            connection_, schema_,
            connection_->identifier(schema_) + "." + connection_->identifier(name), &history_);
        return ZELIO_OK;
    }

  private:
    std::shared_ptr<PgConnection> connection_;
    std::string schema_;
    PgHistory history_;
};

// Whether the schema `schema` holds zelio_files.
Result check_schema(PgConnection& connection, const std::string& schema) {
    PgRows rows;
    Result r = connection.exec("SELECT to_regclass(quote_ident($1) || '.zelio_files') IS NOT NULL",
                               {{schema}}, &rows);
    if (r != ZELIO_OK) return r;
    if (rows.rows() != 1 || rows.integer(0, 0) == 0) return ZELIO_NO_DATABASE;
    return ZELIO_OK;
}

}  // namespace

PgCatalogueKey pg_catalogue_key(const Locator& locator) {
    return {corvel::cp1252_to_utf8(locator.directory), corvel::cp1252_to_utf8(locator.prefix)};
}

Result find_postgresql(std::string_view directory, std::string_view prefix, std::string* identity) {
    std::unique_ptr<PgConnection> connection;
    Result r = PgConnection::connect(&connection);
    if (r != ZELIO_OK) return r;
    const PgCatalogueKey key = pg_catalogue_key(make_locator(directory, prefix));
    PgRows rows;
    r = connection->exec(
        "SELECT schema::text FROM public.zelio_databases WHERE directory = $1 AND prefix = $2 "
        "AND to_regclass('public.zelio_databases') IS NOT NULL",
        {{key.directory}, {key.prefix}}, &rows);
    // No catalogue: no database has been made on this server yet.
    if (r == ZELIO_FILE_NOT_FOUND) return ZELIO_NO_DATABASE;
    if (r != ZELIO_OK) return r;
    if (rows.rows() == 0 || rows.null(0, 0)) return ZELIO_NO_DATABASE;
    std::string schema(rows.bytes(0, 0));
    r = check_schema(*connection, schema);
    if (r != ZELIO_OK) return r;
    *identity = std::move(schema);
    return ZELIO_OK;
}

Result open_postgresql(const std::string& identity, std::unique_ptr<Locks>* locks,
                       std::unique_ptr<Storage>* storage) {
    std::unique_ptr<PgConnection> connection;
    Result r = PgConnection::connect(&connection);
    if (r != ZELIO_OK) return r;
    r = check_schema(*connection, identity);
    if (r != ZELIO_OK) return r;
    std::shared_ptr<PgConnection> session(std::move(connection));
    *locks = make_pg_locks(session, identity);
    *storage = std::make_unique<PgStorage>(session, identity);
    return ZELIO_OK;
}

}  // namespace zelio
