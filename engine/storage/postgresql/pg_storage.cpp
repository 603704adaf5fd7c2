#include "storage/postgresql/pg_storage.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <iterator>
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

// One count that a new session makes to learn whether a commit whose answer was lost was made.
struct PgCheck {
    std::string sql;
    std::vector<PgParam> params;
};

// Whether a rewrite (or a group of them) whose answer was lost is committed, asked on a session
// of its own: the history rows it stored, or the records as written (each check counts one of
// them, and all must be there). The old session's server process is given a few seconds to end
// first, so that a commit it is still making is seen. ZELIO_OK when it is committed,
// ZELIO_NOT_FOUND when not, ZELIO_IO_ERROR when no session can tell (the server stays away for
// kTruthSeconds).
Result committed_after_lost_answer(int old_pid, const std::vector<PgCheck>& checks) {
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
    for (const PgCheck& check : checks) {
        PgRows found;
        if (fresh->exec(check.sql, check.params, &found) != ZELIO_OK || found.rows() != 1)
            return ZELIO_IO_ERROR;
        if (found.integer(0, 0) == 0) return ZELIO_NOT_FOUND;
    }
    return ZELIO_OK;
}

Result committed_after_lost_answer(int old_pid, const std::string& check_sql,
                                   const std::vector<PgParam>& params) {
    return committed_after_lost_answer(old_pid, {PgCheck{check_sql, params}});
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

// The commit group of one connection's storage (Storage::begin_group), which its tables share.
// Its rewrites are sent without waiting, in one transaction that the first of them begins
// (PgConnection::begin); their answers are read by whichever exchange comes next, and the group's
// end sends the COMMIT and, after it, the unlocks of its records, and waits once for it all.
//
// A rewrite that fails by itself (its record locked by another client for longer than the lock
// timeout, say) fails the transaction, and every statement sent after it in the pipeline with it.
// The group then keeps what it has sent: the transaction is rolled back, that rewrite is marked
// not done with its own code, and every other one is sent again in a new transaction
// (recover()). Their records are still locked by this connection, so nobody has changed them
// meanwhile.
class PgGroup {
  public:
    struct Batch;
    struct Rewrite {
        // The statement as sent, to send again should the transaction fail for another rewrite:
        // $1 the key and $2 the record (bytes), then for a history row $3 its session, $4 its
        // number, $5 its time and so on (text; PgTable::recorded_sql).
        std::string sql;
        std::vector<std::string> values;
        PgRows rows;                        // the rewrite's answer (its row count)
        HistorySession* session = nullptr;  // the history session it counted in, if any
        Result failed = 0;                  // why it failed by itself: not done
        std::string table;                  // quoted, with its schema
        // The statement that makes several rewrites of its kind at once (PgTable::batch_sql),
        // and the batch this one went out in, if any, as its `ordinal`th (from 1).
        const std::string* batch_sql = nullptr;
        Batch* batch = nullptr;
        size_t ordinal = 0;

        // How a new session tells whether a lost commit was made: the history row (its session,
        // key and time), else the record as written.
        const std::string& key() const { return values[0]; }
        const std::string& record() const { return values[1]; }
        const std::string& time() const { return values[4]; }  // with a history row only
    };

    // Rewrites of one kind (one table, one history session, the same statement) accepted one
    // after the other go out as one statement over arrays: the server runs one statement, not
    // one per rewrite. Its rows are the ordinals of the rewrites that found their record.
    struct Batch {
        size_t size = 0;
        PgRows rows;
        std::vector<bool> found;  // by ordinal, once the rows are read
    };

    explicit PgGroup(std::shared_ptr<PgConnection> connection)
        : connection_(std::move(connection)) {
        connection_->set_flush([this] { flush(); });
    }
    ~PgGroup() { connection_->set_flush(nullptr); }
    PgGroup(const PgGroup&) = delete;
    PgGroup& operator=(const PgGroup&) = delete;

    bool open = false;
    // The connection commits its rewrites in groups (Storage::set_grouping): its walks read
    // ahead (PgTable::lock_next_record).
    bool used = false;
    Result lost = ZELIO_OK;        // why the group failed before its end: nothing of it commits
    std::deque<Rewrite> rewrites;  // in the order accepted (a deque: their PgRows stay put)
    // Sessions whose own row a rewrite of this group stores (any of them: the first that finds
    // its record).
    std::vector<HistorySession*> fresh;
    int recoveries = 0;  // recover() in this group

    // Takes the last rewrite accepted: it waits to go out with the next ones of its kind, until
    // anything else is sent on the connection (PgConnection::set_flush) or the batch is full.
    void add() {
        Rewrite& w = rewrites.back();
        if (!waiting_.empty()) {
            const Rewrite& first = *waiting_.front();
            // One batch statement per table and kind (PgTable::batch_sql): the same one, the same
            // table and the same statement for each rewrite.
            bool joins = waiting_.size() < kMostBatch && w.batch_sql != nullptr &&
                         first.batch_sql == w.batch_sql && first.session == w.session;
            // A record rewritten twice: the second must see the first.
            for (size_t i = 0; joins && i < waiting_.size(); ++i)
                joins = waiting_[i]->key() != w.key();
            if (!joins) flush();
        }
        waiting_.push_back(&w);
    }

    // Sends the rewrites that wait: one alone as it is, several as one statement. Never outside
    // the group's transaction: they would be committed each on its own.
    void flush() {
        if (waiting_.empty()) return;
        std::vector<Rewrite*> members;
        members.swap(waiting_);
        if (!connection_->in_transaction()) {
            for (Rewrite* w : members) w->failed = ZELIO_IO_ERROR;
            return;
        }
        if (members.size() == 1) {
            send(*members.front());
            return;
        }
        Batch& b = batches_.emplace_back();
        b.size = members.size();
        std::vector<std::string_view> keys, records, times, images;
        for (size_t i = 0; i < members.size(); ++i) {
            Rewrite& w = *members[i];
            w.batch = &b;
            w.ordinal = i + 1;
            keys.push_back(w.key());
            records.push_back(w.record());
            if (w.session != nullptr) {
                times.push_back(w.time());
                images.push_back(w.values[7]);
            }
        }
        const std::string key_array = pg_bytea_array(keys);
        const std::string record_array = pg_bytea_array(records);
        std::vector<PgParam> params = {{key_array, true}, {record_array, true}};
        std::string time_array, image_array;
        const Rewrite& first = *members.front();
        if (first.session != nullptr) {
            time_array = pg_text_array(times);
            image_array = pg_text_array(images);
            params.push_back({time_array});
            params.push_back({image_array});
            params.push_back({first.values[2]});  // the session
            params.push_back({first.values[5]});  // the file's code
            params.push_back({first.values[6]});  // and subtype
            for (size_t i = 8; i < first.values.size(); ++i) params.push_back({first.values[i]});
        }
        connection_->send(*first.batch_sql, params, &b.rows);
    }

    // The answer to `w`: its own statement's, or its batch's.
    static const PgRows& answer(const Rewrite& w) {
        return w.batch != nullptr ? w.batch->rows : w.rows;
    }

    // Whether `w`, answered, found its record.
    static bool found(const Rewrite& w) {
        if (w.batch == nullptr) return w.rows.affected() != 0;
        Batch& b = *w.batch;
        if (b.found.empty()) {
            b.found.assign(b.size + 1, false);
            for (int row = 0; row < b.rows.rows(); ++row) {
                const int64_t i = b.rows.integer(row, 0);
                if (i >= 1 && static_cast<size_t>(i) <= b.size)
                    b.found[static_cast<size_t>(i)] = true;
            }
        }
        return b.found[w.ordinal];
    }

    // A new group, or the end of one: nothing of the last is kept.
    void clear() {
        rewrites.clear();
        fresh.clear();
        waiting_.clear();
        batches_.clear();
    }

    // Sends `w`, a rewrite of the group (again, after a recovery), in the open transaction.
    void send(Rewrite& w) {
        std::vector<PgParam> params;
        params.reserve(w.values.size());
        for (size_t i = 0; i < w.values.size(); ++i) params.push_back({w.values[i], i < 2});
        connection_->send(w.sql, params, &w.rows);
    }

    // A failure of the group's transaction has come to light before its end: the transaction
    // is rolled back at once (and the unlocks that waited for its end are sent), so that the
    // walk goes on outside it; the group's end reports each rewrite as not done.
    void lose(Result why) {
        if (lost == ZELIO_OK) lost = why == ZELIO_OK ? Result{ZELIO_IO_ERROR} : why;
        storage_error(lost, "a commit group of " + std::to_string(rewrites.size()) + " rewrite(s)",
                      "failed before its commit; none of them is done");
        if (connection_->in_transaction()) {
            connection_->end_transaction(false, nullptr);
            connection_->settle();
        }
    }

    // The group's transaction has failed (a statement in it has, or its COMMIT answered
    // ROLLBACK). Each rewrite that failed by itself is marked not done; the others are sent
    // again in a new transaction, which is left open: the group goes on. When none failed by
    // itself (the session is lost, or a statement that is not a rewrite failed), or after
    // kMostRecoveries, the group is lost instead (lose()). Returns whether it goes on.
    bool recover() {
        const Result why = connection_->transaction_error();
        connection_->settle();  // every answer read
        if (connection_->in_transaction()) connection_->end_transaction(false, nullptr);
        connection_->settle();
        bool culprit = false;
        bool split = false;  // a batch failed: each of it is sent alone, to find which one
        size_t again = 0;
        for (Rewrite& w : rewrites) {
            if (w.failed != ZELIO_OK) continue;
            // 25P02: refused only because the transaction had failed before it.
            const PgRows& a = answer(w);
            if (a.error() != ZELIO_OK && !a.sqlstate().empty() && a.sqlstate() != "25P02") {
                if (w.batch != nullptr) {
                    split = true;
                    ++again;
                } else {
                    w.failed = a.error();
                    culprit = true;
                }
            } else {
                ++again;
            }
        }
        if ((!culprit && !split) || ++recoveries > kMostRecoveries) {
            lose(why);
            return false;
        }
        trace::line(trace::kRewrites, "a rewrite of a commit group failed; the group's " +
                                          std::to_string(again) +
                                          " other rewrite(s) are sent again");
        if (again > 0) {
            connection_->begin();
            for (Rewrite& w : rewrites) {
                if (w.failed != ZELIO_OK) continue;
                w.batch = nullptr;
                send(w);
            }
        }
        return true;
    }

  private:
    // Each recovery costs a lock timeout at most: a group that keeps failing is given up.
    static constexpr int kMostRecoveries = 8;
    // The most rewrites in one statement. A walk's read-ahead brings 256 records an exchange,
    // so a few such statements go out between two exchanges and the server works through them
    // while the walk goes on; sent only with the next exchange, the two would take turns (256
    // at once was slower than 32; 16 and 64 were no faster).
    static constexpr size_t kMostBatch = 32;

    std::vector<Rewrite*> waiting_;  // accepted, not sent yet (rewrites is a deque: they stay put)
    std::deque<Batch> batches_;      // sent, each PgRows staying put until read

    std::shared_ptr<PgConnection> connection_;
};

class PgTable final : public Table {
  public:
    PgTable(std::shared_ptr<PgConnection> connection, std::string schema, const std::string& table,
            std::string name, PgHistory* history, PgGroup* group)
        : connection_(std::move(connection)),
          schema_(std::move(schema)),
          table_(table),
          name_(std::move(name)),
          history_(history),
          group_(group),
          recorded_(recorded_sql(table, connection_->identifier(schema_), false, false)),
          recorded_first_(recorded_sql(table, connection_->identifier(schema_), true, false)),
          grouped_(recorded_sql(table, connection_->identifier(schema_), false, true)),
          grouped_first_(recorded_sql(table, connection_->identifier(schema_), true, true)),
          batch_replace_(batch_sql(table, "", false, false)),
          batch_grouped_(batch_sql(table, connection_->identifier(schema_), true, false)),
          batch_grouped_first_(batch_sql(table, connection_->identifier(schema_), true, true)),
          read_("SELECT record FROM " + table + " WHERE key = $1"),
          key_after_("SELECT key FROM " + table + " WHERE key > $1 ORDER BY key LIMIT 1"),
          key_from_("SELECT key FROM " + table + " WHERE key >= $1 ORDER BY key LIMIT 1"),
          row_after_(row_sql(table, ">")),
          row_from_(row_sql(table, ">=")),
          keys_after_("SELECT key FROM " + table + " WHERE key > $1 ORDER BY key LIMIT $2::int8"),
          keys_from_("SELECT key FROM " + table + " WHERE key >= $1 ORDER BY key LIMIT $2::int8"),
          ahead_after_(ahead_sql(table, ">")),
          ahead_from_(ahead_sql(table, ">=")),
          replace_("UPDATE " + table + " SET record = $2 WHERE key = $1"),
          unlock_if_written_("SELECT pg_advisory_unlock($1::int8) FROM " + table +
                             " WHERE key = $2 AND record = $3") {}

    // The group's rewrites of this table that wait go out now, while its statements are here.
    ~PgTable() override {
        group_->flush();
        end_walk();
    }

    Result read(std::string_view key, std::string* record) override {
        PgRows rows;
        Result r = connection_->exec(read_, {bytes(key)}, &rows);
        if (r != ZELIO_OK) return r;
        if (rows.rows() == 0) return ZELIO_NOT_FOUND;
        if (rows.null(0, 0)) return ZELIO_IO_ERROR;
        record->assign(rows.bytes(0, 0));
        return ZELIO_OK;
    }

    // The keys after the first come along (a batch's worth): a locked walk that begins here
    // locks them with its first record.
    Result next_key(std::string_view from, bool inclusive, std::string* key) override {
        if (!ahead_.empty()) {  // what is locked ahead stays as it is
            PgRows rows;
            Result r = connection_->exec(inclusive ? key_from_ : key_after_, {bytes(from)}, &rows);
            if (r != ZELIO_OK) return r;
            if (rows.rows() == 0) return ZELIO_END_OF_FILE;
            key->assign(rows.bytes(0, 0));
            return ZELIO_OK;
        }
        PgRows rows;
        const std::string limit = std::to_string(kReadAhead + 1);
        Result r = connection_->exec(inclusive ? keys_from_ : keys_after_,
                                     {bytes(from), text(limit)}, &rows);
        if (r != ZELIO_OK) return r;
        if (rows.rows() == 0) return ZELIO_END_OF_FILE;
        key->assign(rows.bytes(0, 0));
        upcoming_.clear();
        for (int i = 0; i < rows.rows(); ++i) upcoming_.emplace_back(rows.bytes(i, 0));
        position_.assign(from);
        position_inclusive_ = inclusive;
        positioned_ = true;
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
        if (group_->open) return replace_in_group(key, record, history);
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
    //
    // On a connection that commits in groups the walk reads ahead: the same exchange tries the
    // locks of the keys known to follow (up to kReadAhead) and reads their records, which wait
    // here, locked, for the walk to come to them; a walk thus waits once per batch. (Another
    // connection is refused those records meanwhile, and does not see a key added behind the
    // walk's position before the batch has passed: a connection that has not asked for groups
    // keeps a walk that locks and reads each record as it comes to it.) A record whose key is not
    // the one locked for it (another connection has added or removed one meanwhile) ends the batch,
    // and so does one whose lock is refused: the walk finds that out when it reaches it, in an
    // exchange of its own. Locks taken and not used are given up with the next exchange.
    Result lock_next_record(Locks&, uint64_t lock, uint64_t* token, std::string_view from,
                            bool inclusive, std::string* key, std::string* record,
                            std::string* following, bool* has_following) override {
        const bool here = positioned_ && inclusive == position_inclusive_ && from == position_;
        if (!(here && !ahead_.empty() && ahead_.front().lock == lock)) {
            // The keys that follow as the last exchange saw them, the first one this lock's.
            std::vector<std::string> predicted;
            if (group_->used && here && ahead_.empty() && !upcoming_.empty() &&
                record_key(name_, upcoming_.front()) == lock)
                predicted = take_predicted();
            give_up_ahead();
            Result r = read_ahead(lock, predicted, from, inclusive);
            while (r != ZELIO_OK && connection_->in_transaction() &&
                   connection_->transaction_failed()) {
                // The open group's transaction has failed, and every statement in it with it:
                // the group goes on without what failed by itself, or is lost; the walk goes on.
                group_->recover();
                r = read_ahead(lock, predicted, from, inclusive);
            }
            if (r != ZELIO_OK) return r;
        }
        Ahead& next = ahead_.front();
        key->swap(next.key);
        record->swap(next.record);
        ahead_.pop_front();
        if (following != nullptr) {
            *has_following = !ahead_.empty() || !upcoming_.empty();
            if (!ahead_.empty()) {
                following->assign(ahead_.front().key);
            } else if (!upcoming_.empty()) {
                following->assign(upcoming_.front());
            }
        }
        position_.assign(*key);
        position_inclusive_ = false;
        if (ahead_.empty()) read_on(*key);
        defer_unlock_answers(!ahead_.empty());
        *token = 0;
        return ZELIO_OK;
    }

    // The last record of a batch has been handed out: the next batch is read now, in the
    // exchange the walk would make for it anyway, so that the unlock of this record rides on the
    // exchange after it, as every other record's does, instead of waiting by itself. A failure
    // is left for the walk to meet when it comes to the next record, in an exchange of its own.
    // (A read that fails holds nothing and leaves the walk where it is, with nothing ahead.)
    void read_on(const std::string& key) {
        if (!group_->used || upcoming_.empty()) return;
        const uint64_t lock = record_key(name_, upcoming_.front());
        static_cast<void>(read_ahead(lock, take_predicted(), key, false));
    }

    // The keys that the last exchange saw after the next one (upcoming_.front()), up to a
    // batch: the locks to try with the next one's. upcoming_ is left empty.
    std::vector<std::string> take_predicted() {
        const size_t n = std::min(upcoming_.size(), kReadAhead);
        std::vector<std::string> predicted(std::make_move_iterator(upcoming_.begin() + 1),
                                           std::make_move_iterator(upcoming_.begin() + n));
        upcoming_.clear();
        return predicted;
    }

    void end_walk() override {
        give_up_ahead();
        // Whatever the walk left unanswered is answered now: another connection, told that
        // the walk is over, finds its locks free. (In a group they go out after its commit.)
        if (!connection_->in_transaction()) connection_->settle();
    }

    // The rewrite and the unlock in one round trip. The unlock runs, in a transaction of its
    // own after the rewrite's commit, only when the record holds what was written: a failed
    // rewrite keeps its lock, and nobody takes the lock before the rewrite can be seen.
    Result replace_and_unlock(Locks&, uint64_t lock, uint64_t, std::string_view key,
                              std::string_view record, HistoryWrite* history,
                              bool* unlocked) override {
        if (group_->open) {  // the lock stays until the group has committed
            *unlocked = false;
            return replace_in_group(key, record, history);
        }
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
    // Records read ahead of a locked walk, kept at most kReadAhead at a time: memory does not
    // grow with the file (256 records of at most 1,536 bytes: under 400 KB). With 64 a walk over
    // a 20 ms round trip waited 0.036 times per record, its commit groups included; with 256
    // (the batch of a plain pipelined program) it waits about 0.01 times. A larger batch keeps
    // more records locked against other connections, for longer (one round trip).
    static constexpr size_t kReadAhead = 256;

    struct Ahead {
        std::string key, record;
        uint64_t lock;  // record_key
    };

    // Gives up the records locked ahead: their unlocks go out now and are answered with the
    // next exchange.
    void give_up_ahead() {
        for (const Ahead& a : ahead_) {
            connection_->unlock_record(pg_record_lock_key(schema_, a.lock));
        }
        ahead_.clear();
        upcoming_.clear();
        positioned_ = false;
        defer_unlock_answers(false);
    }

    // While records are locked ahead of the walk (and so kept from other connections for a
    // moment anyway), the unlock of a record it leaves is answered with its next exchange
    // instead of waiting by itself (PgConnection::defer_unlock_answers).
    void defer_unlock_answers(bool on) {
        if (on == deferring_) return;
        connection_->defer_unlock_answers(on);
        deferring_ = on;
    }

    // One exchange: the tries of `lock` and of the locks of `predicted`, then the records from
    // `from` (a batch after them as keys alone). Fills ahead_ with the records whose locks are
    // held, from the first (whatever its key: the caller compares it with the key it meant to
    // lock) up to the first that is not the one predicted; upcoming_ with the keys after them.
    // ZELIO_LOCKED when the first lock is refused; nothing is held then.
    Result read_ahead(uint64_t lock, const std::vector<std::string>& predicted,
                      std::string_view from, bool inclusive) {
        std::vector<uint64_t> locks{lock};
        for (const std::string& k : predicted) locks.push_back(record_key(name_, k));
        std::vector<int64_t> keys;
        keys.reserve(locks.size());
        for (uint64_t l : locks) keys.push_back(pg_record_lock_key(schema_, l));
        const std::string list = pg_int8_array(keys);
        const std::string limit = std::to_string(locks.size() + kReadAhead);
        const std::string with_records = std::to_string(locks.size());
        PgRows tried, rows;
        Result r = connection_->exec_batch({{try_locks_, {text(list)}, &tried},
                                            {inclusive ? ahead_from_ : ahead_after_,
                                             {bytes(from), text(limit), text(with_records)},
                                             &rows}});
        std::vector<bool> held(locks.size(), false);
        for (int i = 0; i < tried.rows(); ++i) {
            if (tried.null(i, 0) || tried.null(i, 1)) continue;
            const int64_t at = tried.integer(i, 0);
            if (at >= 1 && at <= static_cast<int64_t>(locks.size()))
                held[at - 1] = tried.integer(i, 1) == 1;
        }
        if (r == ZELIO_LOCKED) r = ZELIO_IO_ERROR;  // a server error, not another's lock
        if (r == ZELIO_OK && tried.rows() != static_cast<int>(locks.size())) r = ZELIO_IO_ERROR;
        size_t taken = 0;
        if (r == ZELIO_OK && !held[0]) {
            r = ZELIO_LOCKED;
        } else if (r == ZELIO_OK && rows.rows() == 0) {
            r = ZELIO_END_OF_FILE;
        } else if (r == ZELIO_OK) {
            for (size_t i = 0; i < locks.size() && static_cast<int>(i) < rows.rows(); ++i) {
                if (!held[i] || rows.null(static_cast<int>(i), 1)) break;
                const std::string_view k = rows.bytes(static_cast<int>(i), 0);
                if (i > 0 && record_key(name_, k) != locks[i]) break;
                ahead_.push_back(Ahead{std::string(k),
                                       std::string(rows.bytes(static_cast<int>(i), 1)), locks[i]});
                ++taken;
            }
            if (taken == 0) {
                r = ZELIO_IO_ERROR;  // the first record read without its record
            } else {
                for (int i = static_cast<int>(taken); i < rows.rows(); ++i)
                    upcoming_.emplace_back(rows.bytes(i, 0));
            }
        }
        for (size_t i = taken; i < locks.size(); ++i) {
            if (held[i]) {
                connection_->unlock_record(keys[i]);
            }
        }
        if (r != ZELIO_OK) {
            // Not held once this returns, as a failure promises.
            if (!connection_->in_transaction()) connection_->settle();
            return r;
        }
        position_.assign(from);
        position_inclusive_ = inclusive;
        positioned_ = true;
        return ZELIO_OK;
    }

    // A rewrite accepted into the open group: sent, not waited for (Storage::begin_group).
    Result replace_in_group(std::string_view key, std::string_view record, HistoryWrite* history) {
        if (group_->lost != ZELIO_OK) return group_->lost;
        if (connection_->in_transaction() && connection_->transaction_failed() &&
            !group_->recover())
            return group_->lost;
        HistorySession* session = history != nullptr ? history->session : nullptr;
        if (session != nullptr) {
            // Outside the group's transaction when it makes the history's tables.
            Result r = history_->prepare(*session);
            if (connection_->in_transaction() && connection_->transaction_failed() &&
                !group_->recover())
                return group_->lost;
            if (r != ZELIO_OK) return r;
        }
        if (!connection_->in_transaction()) connection_->begin();
        PgGroup::Rewrite& w = group_->rewrites.emplace_back();
        w.table = table_;
        const auto add = [&w](std::string_view value) { w.values.emplace_back(value); };
        add(key);
        add(record);
        arm_test_drop(*connection_);
        if (session == nullptr) {
            w.sql = replace_;
            w.batch_sql = &batch_replace_;
            group_->add();
            return ZELIO_OK;
        }
        w.session = session;
        bool fresh =
            std::find(group_->fresh.begin(), group_->fresh.end(), session) != group_->fresh.end();
        if (session->id == 0) {
            // Counted as stored; the group's end sets it back should nothing of it commit.
            session->id = session->reserved;
            session->reserved = 0;
            group_->fresh.push_back(session);
            fresh = true;
        }
        add(std::to_string(session->id));
        add(std::to_string(session->rewrites + 1));
        add(history->time);
        add(history->code);
        add(std::to_string(history->subtype));
        add(history->images ? "t" : "f");
        if (fresh) {
            add(session->began);
            add(session->who.user_id);
            add(session->who.os_user);
            add(session->who.host);
            add(session->who.program);
            add(std::to_string(session->who.pid));
        }
        w.sql = fresh ? grouped_first_ : grouped_;
        w.batch_sql = fresh ? &batch_grouped_first_ : &batch_grouped_;
        group_->add();
        ++session->rewrites;
        return ZELIO_OK;
    }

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
    //
    // `grouped`: for a rewrite in a group, whose answer is read only later. The session's row
    // goes with every rewrite of the session until one of them is committed (whichever first
    // finds its record), and seq follows the session's last row stored, so that a rewrite that
    // finds no record leaves no gap, whatever the count kept here says ($4, unused).
    static std::string recorded_sql(const std::string& table, const std::string& schema, bool first,
                                    bool grouped) {
        std::string sql = "WITH old AS (SELECT record FROM " + table +
                          " WHERE key = $1), upd AS (UPDATE " + table +
                          " SET record = $2 WHERE key = $1 RETURNING key)";
        if (first) {
            sql += ", ses AS (INSERT INTO " + schema +
                   ".zelio_history_sessions(id, began, user_id, os_user, host, program, pid) "
                   "SELECT $3::int8, $9::text, $10::text, $11::text, $12::text, $13::text, "
                   "$14::int8 FROM upd" +
                   (grouped ? " ON CONFLICT (id) DO NOTHING)" : ")");
        }
        const std::string seq = grouped ? "coalesce((SELECT max(h.seq) FROM " + schema +
                                              ".zelio_history_rewrites h WHERE h.session = "
                                              "$3::int8), 0) + 1 + 0 * $4::int8"
                                        : "$4::int8";
        return sql + " INSERT INTO " + schema +
               ".zelio_history_rewrites(session, seq, at, code, subtype, key, record_before, "
               "record_after) SELECT $3::int8, " +
               seq +
               ", $5::text, $6::text, $7::int4, upd.key, "
               "CASE WHEN $8::bool THEN (SELECT record FROM old) END, "
               "CASE WHEN $8::bool THEN $2::bytea END FROM upd";
    }

    // The rewrites of a batch (PgGroup::Batch) in one statement: $1 the keys and $2 the records
    // (bytea[]); with a history row each, $3 their times (text[]) and $4 whether the row keeps
    // the images (bool[]), $5 the session, $6 the file's code and $7 its subtype, and for the
    // session's first rewrites $8 to $13 the session's row as recorded_sql has them. The rows
    // are the ordinals (from 1) of the rewrites that found their record; the history rows are
    // numbered on from the session's last one stored, in that order.
    static std::string batch_sql(const std::string& table, const std::string& schema, bool history,
                                 bool first) {
        if (!history) {
            return "UPDATE " + table +
                   " t SET record = u.record FROM unnest($1::bytea[], $2::bytea[]) WITH "
                   "ORDINALITY AS u(key, record, i) WHERE t.key = u.key RETURNING u.i";
        }
        // The records as they were come from the statement's snapshot, which the UPDATE beside
        // it does not change.
        std::string sql = "WITH upd AS (UPDATE " + table +
                          " t SET record = u.record FROM unnest($1::bytea[], $2::bytea[], "
                          "$3::text[], $4::bool[]) WITH ORDINALITY AS u(key, record, at, images, "
                          "i) WHERE t.key = u.key RETURNING u.i, u.key, u.record, u.at, "
                          "u.images), old AS (SELECT t.key, t.record FROM " +
                          table + " t WHERE t.key = ANY($1::bytea[]))";
        if (first) {
            sql += ", ses AS (INSERT INTO " + schema +
                   ".zelio_history_sessions(id, began, user_id, os_user, host, program, pid) "
                   "SELECT $5::int8, $8::text, $9::text, $10::text, $11::text, $12::text, "
                   "$13::int8 WHERE EXISTS (SELECT 1 FROM upd) ON CONFLICT (id) DO NOTHING)";
        }
        return sql + ", ins AS (INSERT INTO " + schema +
               ".zelio_history_rewrites(session, seq, at, code, subtype, key, record_before, "
               "record_after) SELECT $5::int8, coalesce((SELECT max(h.seq) FROM " +
               schema +
               ".zelio_history_rewrites h WHERE h.session = $5::int8), 0) + row_number() OVER "
               "(ORDER BY upd.i), upd.at, $6::text, $7::int4, upd.key, CASE WHEN upd.images THEN "
               "old.record END, CASE WHEN upd.images THEN upd.record END FROM upd JOIN old ON "
               "old.key = upd.key) SELECT upd.i FROM upd";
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

    // Records from $1 in key order, $2 of them, only the first $3 with their record.
    static std::string ahead_sql(const std::string& table, const char* op) {
        return "SELECT b.key, CASE WHEN b.n <= $3::int8 THEN b.record END FROM (SELECT a.key, "
               "a.record, row_number() OVER (ORDER BY a.key) AS n FROM (SELECT key, record FROM " +
               table + " WHERE key " + op + " $1 ORDER BY key LIMIT $2::int8) a) b ORDER BY b.key";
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
    const std::string name_;   // as record_key names it
    PgHistory* history_;
    PgGroup* group_;
    const std::string recorded_, recorded_first_, grouped_, grouped_first_;
    const std::string batch_replace_, batch_grouped_, batch_grouped_first_;
    const std::string read_, key_after_, key_from_, row_after_, row_from_;
    const std::string keys_after_, keys_from_, ahead_after_, ahead_from_, replace_;
    const std::string unlock_if_written_;
    const std::string try_locks_ =
        "SELECT u.i, pg_try_advisory_lock(u.k) FROM unnest($1::int8[]) WITH ORDINALITY AS "
        "u(k, i)";

    // The walk's read-ahead: the records locked and read after position_ (exclusive of it
    // unless position_inclusive_), then the keys known to follow them.
    std::deque<Ahead> ahead_;
    std::vector<std::string> upcoming_;
    std::string position_;
    bool position_inclusive_ = false;
    bool positioned_ = false;
    bool deferring_ = false;  // PgConnection::defer_unlock_answers asked
};

class PgStorage final : public Storage {
  public:
    PgStorage(std::shared_ptr<PgConnection> connection, std::string schema)
        : connection_(std::move(connection)),
          schema_(std::move(schema)),
          history_(connection_, schema_),
          group_(connection_) {}

    // A group that failed before its end and was given up (nothing of it is committed, its
    // locks released by the caller) makes way for the new one.
    bool begin_group() override {
        if (group_.open && group_.lost != ZELIO_OK) {
            if (connection_->in_transaction()) group_.lose(group_.lost);
            group_.open = false;
        }
        if (!group_.open) {
            group_.open = true;
            group_.lost = ZELIO_OK;
            group_.clear();
            group_.recoveries = 0;
        }
        return true;
    }

    void set_grouping(bool on) override { group_.used = on; }

    bool in_group() const override { return group_.open && group_.lost == ZELIO_OK; }
    void abandon_group() override {
        if (group_.open) group_.lose(ZELIO_HOLD_LOST);
    }

    // The COMMIT and, after it in the same pipeline, the unlocks of the group's records (and
    // those of records left alone meanwhile): one round trip. The unlocks are made only when the
    // commit is: the transaction's last statement sets a mark in the session that a transaction
    // that fails takes back with it. Should the commit fail for one rewrite, the others are
    // committed again without it (PgGroup::recover) before any lock goes.
    Result end_group(Locks& locks, const std::vector<HeldRecordLock>& unlocks,
                     std::vector<Result>* outcomes) override {
        outcomes->clear();
        if (!group_.open) return Storage::end_group(locks, unlocks, outcomes);
        group_.open = false;
        std::vector<int64_t> keys;
        keys.reserve(unlocks.size());
        for (const HeldRecordLock& held : unlocks)
            keys.push_back(pg_record_lock_key(schema_, held.lock));
        const std::string key_list = pg_int8_array(keys);
        Result failure = ZELIO_OK;
        Result answered = ZELIO_OK;
        bool all_committed = false;  // committed, whatever each rewrite's row count says
        bool unlocked = false;
        for (;;) {
            failure = group_.lost;
            const bool committing = connection_->in_transaction() && failure == ZELIO_OK;
            const std::string mark = std::to_string(++groups_);
            PgRows commit, freed;
            if (committing) connection_->send(mark_sql_, {text(mark)});
            if (connection_->in_transaction()) connection_->end_transaction(committing, &commit);
            if (committing && !unlocks.empty())
                connection_->send(unlock_if_marked_sql_, {text(key_list), text(mark)}, &freed);
            answered = connection_->settle();
            unlocked = !unlocks.empty() && freed.rows() == static_cast<int>(unlocks.size());
            if (committing && connection_->outcome_unknown()) {
                const Result truth =
                    committed_after_lost_answer(connection_->backend_pid(), lost_answer_checks());
                storage_error(answered,
                              "the answer to the commit of a group of " +
                                  std::to_string(group_.rewrites.size()) + " rewrite(s) in " +
                                  schema_ + " was lost",
                              lost_answer_finding(truth));
                if (truth == ZELIO_OK) {
                    all_committed = true;
                } else {
                    failure = answered == ZELIO_OK ? Result{ZELIO_IO_ERROR} : answered;
                }
            } else if (committing &&
                       (connection_->transaction_failed() || commit.command() != "COMMIT")) {
                if (group_.recover()) {
                    if (connection_->in_transaction()) continue;  // the others, again
                } else {
                    failure = group_.lost;
                }
            } else if (!committing && failure == ZELIO_OK &&
                       std::any_of(group_.rewrites.begin(), group_.rewrites.end(),
                                   [](const PgGroup::Rewrite& w) { return w.failed == 0; })) {
                failure = ZELIO_IO_ERROR;
            }
            break;
        }
        if (!unlocked && !unlocks.empty()) {
            // Not committed, or not answered: the locks go now that nothing more of the group
            // can be.
            for (int64_t key : keys) connection_->unlock_record(key);
            connection_->settle();
        }
        Result first = ZELIO_OK;
        for (PgGroup::Rewrite& w : group_.rewrites) {
            Result r = w.failed != ZELIO_OK ? w.failed : failure;
            if (r == ZELIO_OK && !all_committed && !PgGroup::found(w)) r = ZELIO_NOT_FOUND;
            outcomes->push_back(r);
            if (first == ZELIO_OK) first = r;
        }
        // A session whose row no committed rewrite stored is not stored: its id waits for the
        // next rewrite that is.
        for (HistorySession* session : group_.fresh) {
            bool stored = false;
            for (size_t i = 0; i < group_.rewrites.size(); ++i) {
                if (group_.rewrites[i].session == session && (*outcomes)[i] == ZELIO_OK)
                    stored = true;
            }
            if (!stored && session->id != 0) {
                session->reserved = session->id;
                session->id = 0;
            }
        }
        group_.clear();
        return first;
    }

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
            connection_->identifier(schema_) + "." + connection_->identifier(name), name, &history_,
            &group_);
        return ZELIO_OK;
    }

  private:
    std::shared_ptr<PgConnection> connection_;
    // The checks a new session makes when the answer to a group's commit is lost: the first
    // history row it stores, or else each record as written (of the rewrites not known to
    // have failed).
    std::vector<PgCheck> lost_answer_checks() {
        std::vector<PgCheck> checks;
        for (const PgGroup::Rewrite& w : group_.rewrites) {
            if (w.failed != ZELIO_OK || w.session == nullptr) continue;
            checks.push_back(PgCheck{"SELECT count(*) FROM " + connection_->identifier(schema_) +
                                         ".zelio_history_rewrites WHERE session = $1::int8 AND "
                                         "key = $2 AND at = $3::text",
                                     {}});
            history_id_ = std::to_string(w.session->id);
            checks.back().params = {text(history_id_), bytes(w.key()), text(w.time())};
            return checks;
        }
        for (const PgGroup::Rewrite& w : group_.rewrites) {
            if (w.failed != ZELIO_OK) continue;
            checks.push_back(
                PgCheck{"SELECT count(*) FROM " + w.table + " WHERE key = $1 AND record = $2",
                        {bytes(w.key()), bytes(w.record())}});
        }
        return checks;
    }

    // The mark of a group's transaction (end_group), and the unlocks ($1, an array of lock keys)
    // made only when the session holds that mark ($2): when the transaction has committed.
    const std::string mark_sql_ = "SELECT set_config('zelio.group', $1, false)";
    const std::string unlock_if_marked_sql_ =
        "SELECT pg_advisory_unlock(u.k) FROM unnest($1::int8[]) AS u(k) WHERE "
        "current_setting('zelio.group', true) = $2";

    std::string schema_;
    PgHistory history_;
    PgGroup group_;
    std::string history_id_;
    uint64_t groups_ = 0;  // marks handed out (end_group)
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
