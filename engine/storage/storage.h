// The engine's view of a database: keyed files of records. Each storage (the SQLite files, the
// PostgreSQL server) implements these two interfaces, its Locks (locks.h) and a Backend that
// opens them (backend.h).
//
// Results are engine result codes (zelio32.h). A storage object belongs to one engine
// connection and is used from one thread at a time; separate objects for the same database may
// be used concurrently, in one process or in several, and must see each other's committed
// changes on their next call. No call keeps a transaction open once it has returned, but for
// a commit group (Storage::begin_group), whose transaction lasts until end_group().
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "storage/history.h"

namespace zelio {

using Result = int16_t;
class Locks;

// One file of a database, opened by Storage::open_table.
class Table {
  public:
    Table() = default;
    virtual ~Table() = default;
    Table(const Table&) = delete;
    Table& operator=(const Table&) = delete;

    // The record stored under exactly `key` into *record (stored bytes, not padded).
    // ZELIO_NOT_FOUND leaves *record unspecified.
    virtual Result read(std::string_view key, std::string* record) = 0;
    // The smallest key above `from` (or not below it when `inclusive`) into *key.
    // ZELIO_END_OF_FILE when there is none.
    virtual Result next_key(std::string_view from, bool inclusive, std::string* key) = 0;
    // As next_key, with that key's record into *record, both read in one snapshot. When
    // `following` is given, the key after that one goes there in the same snapshot (empty
    // *has_following at the end of the file).
    virtual Result next_record(std::string_view from, bool inclusive, std::string* key,
                               std::string* record, std::string* following = nullptr,
                               bool* has_following = nullptr) = 0;
    // Replaces the record stored under `key` and commits before returning. With `history`, the
    // rewrite's history row (and its session's, when it is the session's first) is stored in the
    // same transaction, as HistoryWrite says. On failure nothing has changed. ZELIO_NOT_FOUND
    // when no record has that key.
    virtual Result replace(std::string_view key, std::string_view record,
                           HistoryWrite* history = nullptr) = 0;

    // The record lock `lock` (record_key, locks.h) taken without waiting in `locks`, the Locks
    // opened with this table's storage, and then next_record: the read starts once the lock is
    // held, so the record read is the last one committed under it. ZELIO_LOCKED when another
    // connection holds the lock (nothing read). On any failure the lock is not held and the
    // outputs are unspecified; on success *token is what Locks::unlock_record needs back. A
    // storage whose locks live beside its data may take the lock and read in one exchange.
    virtual Result lock_next_record(Locks& locks, uint64_t lock, uint64_t* token,
                                    std::string_view from, bool inclusive, std::string* key,
                                    std::string* record, std::string* following,
                                    bool* has_following);
    // replace(), then, when it has succeeded, the unlock of `lock` (taken with `token` in
    // `locks`). *unlocked tells whether the lock was released: always on success, never when
    // the record is not as written (a failed rewrite keeps its lock). In one exchange where the
    // storage can, the unlock made only once the rewrite is committed.
    virtual Result replace_and_unlock(Locks& locks, uint64_t lock, uint64_t token,
                                      std::string_view key, std::string_view record,
                                      HistoryWrite* history, bool* unlocked);

    // The walk through this table has ended (or starts again elsewhere): whatever the table
    // has read or locked ahead for it is given up. Does nothing by default.
    virtual void end_walk() {}
};

// A record lock taken in a storage's Locks (Locks::lock_record's key and token).
struct HeldRecordLock {
    uint64_t lock = 0;
    uint64_t token = 0;
};

// One database as one engine connection sees it.
class Storage {
  public:
    Storage() = default;
    virtual ~Storage() = default;
    Storage(const Storage&) = delete;
    Storage& operator=(const Storage&) = delete;

    // The key length of the file (code, subtype) into *key_length; ZELIO_FILE_NOT_FOUND when the
    // database has no such file.
    virtual Result describe(std::string_view code, int16_t subtype, int* key_length) = 0;
    // A handle on the file (code, subtype), which describe() has found. The table stays valid
    // while this storage lives; the caller owns it.
    virtual Result open_table(std::string_view code, int16_t subtype,
                              std::unique_ptr<Table>* table) = 0;

    // Commit groups (zelio32.h). After begin_group() has answered true, Table::replace() on this
    // storage's tables does not commit: ZELIO_OK means the rewrite (with its history row, which
    // counts in its HistorySession as if committed) is accepted into the group. A replace() that
    // fails has changed nothing; when its failure has also lost the group (in_group() false
    // then), nothing the group held is committed. A storage that cannot group answers false, and
    // each replace() commits as it always does.
    virtual bool begin_group() { return false; }
    // The connection commits its rewrites in groups from now on (io_groupOpen), or no longer
    // does: a storage may read ahead of its walks meanwhile (Table::lock_next_record).
    virtual void set_grouping(bool) {}
    // Ends the group begun with nothing of it committed (its rewrites are not done): what a
    // caller does once it may no longer commit. The record locks stay the caller's.
    virtual void abandon_group() {}
    // Whether the group begun is still open.
    virtual bool in_group() const { return false; }
    // Ends the group: commits the rewrites accepted since begin_group(), then releases `unlocks`
    // (their locks in `locks`) once the commit is made, or once it has failed (nothing of the
    // group then changed). *outcomes gets one result per accepted rewrite, in order: ZELIO_OK
    // committed, else why not. Returns the first failure. The history sessions the group's
    // rewrites counted in are the caller's to set back when a rewrite is not committed.
    virtual Result end_group(Locks& locks, const std::vector<HeldRecordLock>& unlocks,
                             std::vector<Result>* outcomes);
};

}  // namespace zelio
