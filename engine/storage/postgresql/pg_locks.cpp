#include "storage/postgresql/pg_locks.h"

#include <chrono>
#include <map>
#include <string>
#include <utility>

#include "storage/postgresql/pg_connection.h"
#include "storage/storage_error.h"
#include "trace.h"
#include "zelio32.h"

namespace zelio {
namespace {

uint64_t mix(uint64_t h) {
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    h ^= h >> 33;
    return h;
}

uint64_t schema_hash(std::string_view schema) {
    uint64_t h = 0xcbf29ce484222325ULL;
    for (unsigned char c : schema) {
        h ^= c;
        h *= 0x100000001b3ULL;
    }
    return h;
}

uint64_t combine(std::string_view schema, uint64_t kind, uint64_t value) {
    return mix(mix(schema_hash(schema) ^ kind) ^ value);
}

class PgLocks final : public Locks {
  public:
    PgLocks(std::shared_ptr<PgConnection> connection, std::string_view schema)
        : connection_(std::move(connection)), schema_(schema) {}
    // The end of the session would free the holds too, but the server notices a closed session
    // only a moment later; waiting for this answer makes them free when the locks are gone, as
    // the Locks contract says. (Record locks are unlocked one by one before this.)
    ~PgLocks() override {
        if (!holds_.empty()) connection_->exec("SELECT pg_advisory_unlock_all()", {}, nullptr);
    }

    Result hold(uint64_t hold_id, Mode mode) override {
        auto it = holds_.find(hold_id);
        if (it != holds_.end() && (it->second == mode || it->second == Mode::kExclusive))
            return ZELIO_OK;
        int32_t classid = 0;
        int32_t objid = 0;
        pg_hold_lock_key(schema_, hold_id, &classid, &objid);
        std::string a = std::to_string(classid);
        std::string b = std::to_string(objid);
        const char* sql;
        if (it != holds_.end()) {
            // Shared to exclusive: the session's own shared lock never conflicts with its
            // exclusive one, so this fails only for another session's hold, and then changes
            // nothing.
            sql =
                "SELECT CASE WHEN pg_try_advisory_lock($1::int4, $2::int4) "
                "THEN pg_advisory_unlock_shared($1::int4, $2::int4) ELSE false END";
        } else if (mode == Mode::kExclusive) {
            sql = "SELECT pg_try_advisory_lock($1::int4, $2::int4)";
        } else {
            sql = "SELECT pg_try_advisory_lock_shared($1::int4, $2::int4)";
        }
        PgRows rows;
        Result r = connection_->exec(sql, {{a}, {b}}, &rows);
        if (r != ZELIO_OK) return r == ZELIO_LOCKED ? Result{ZELIO_IO_ERROR} : r;
        if (rows.rows() != 1 || rows.null(0, 0)) return ZELIO_IO_ERROR;
        if (rows.integer(0, 0) == 0) return ZELIO_LOCKED;
        holds_[hold_id] = mode;
        return ZELIO_OK;
    }

    void release(uint64_t hold_id) override {
        auto it = holds_.find(hold_id);
        if (it == holds_.end()) return;
        int32_t classid = 0;
        int32_t objid = 0;
        pg_hold_lock_key(schema_, hold_id, &classid, &objid);
        connection_->send(it->second == Mode::kExclusive
                              ? "SELECT pg_advisory_unlock($1::int4, $2::int4)"
                              : "SELECT pg_advisory_unlock_shared($1::int4, $2::int4)",
                          {{std::to_string(classid)}, {std::to_string(objid)}});
        holds_.erase(it);
        connection_->settle();
    }

    Result lock_record(uint64_t key, uint64_t* token) override {
        std::string k = std::to_string(pg_record_lock_key(schema_, key));
        PgRows rows;
        Result r = connection_->exec(kPgTryRecordLockSql, {{k}}, &rows);
        if (r != ZELIO_OK) return r == ZELIO_LOCKED ? Result{ZELIO_IO_ERROR} : r;
        if (rows.rows() != 1 || rows.null(0, 0)) return ZELIO_IO_ERROR;
        if (rows.integer(0, 0) == 0) return ZELIO_LOCKED;
        *token = 0;
        return ZELIO_OK;
    }

    // The holds are the session's: they stand exactly as long as it lives. Looked at without a
    // round trip (PgConnection::alive), and kept busy with one every few seconds, so that
    // neither the server nor anything between ends it as idle.
    Result check_holds(bool now) override {
        if (lost_) return ZELIO_HOLD_LOST;
        if (holds_.empty()) return ZELIO_OK;
        const auto t = std::chrono::steady_clock::now();
        if (!now && t - last_check_ < std::chrono::seconds(1)) return ZELIO_OK;
        last_check_ = t;
        if (connection_->alive()) return ZELIO_OK;
        lost_ = true;
        return storage_error(ZELIO_HOLD_LOST,
                             "the session on " + connection_->server() + " that holds " +
                                 std::to_string(holds_.size()) + " file(s) of " + schema_ +
                                 " has ended; no rewrite goes on under its holds",
                             connection_->last_error());
    }

    // Inside a commit group's transaction the unlock waits for its end, and goes out right
    // after it (a statement in a transaction that has failed would not run). While a walk reads
    // ahead, its next exchange reads the answer.
    void unlock_record(uint64_t key, uint64_t) override {
        connection_->unlock_record(pg_record_lock_key(schema_, key));
        if (!connection_->in_transaction() && !connection_->unlock_answers_deferred())
            connection_->settle();
    }

  private:
    std::shared_ptr<PgConnection> connection_;
    std::string schema_;
    std::map<uint64_t, Mode> holds_;
    bool lost_ = false;
    std::chrono::steady_clock::time_point last_check_{};
};

}  // namespace

int64_t pg_record_lock_key(std::string_view schema, uint64_t record_key) {
    return static_cast<int64_t>(combine(schema, 'R', record_key));
}

void pg_hold_lock_key(std::string_view schema, uint64_t hold_id, int32_t* classid, int32_t* objid) {
    uint64_t k = combine(schema, 'H', hold_id);
    *classid = static_cast<int32_t>(static_cast<uint32_t>(k >> 32));
    *objid = static_cast<int32_t>(static_cast<uint32_t>(k));
}

std::unique_ptr<Locks> make_pg_locks(std::shared_ptr<PgConnection> connection,
                                     std::string_view schema) {
    return std::make_unique<PgLocks>(std::move(connection), schema);
}

}  // namespace zelio
