// One database as one connection works on it: its storage, its locks, the files the
// connection holds in it and the record locks it has taken. Owned by the connection; used from
// one thread at a time.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "storage/backend.h"
#include "storage/locks.h"
#include "storage/storage.h"

namespace zelio {

class Database {
  public:
    // A file this connection holds, shared by every open of it on the connection.
    struct File {
        std::string code;
        int16_t subtype = 0;
        std::string table_name;
        int key_length = 0;
        std::unique_ptr<Table> table;
        int opens = 0;
        bool exclusive = false;    // stays so until the last close
        std::string history_code;  // `code` as the history names it (UTF-8)
    };

    // Opens the locks and the storage of the database `identity` (Backend::find) of `backend`.
    // ZELIO_NO_DATABASE when there is none, ZELIO_IO_ERROR when its locks cannot be used,
    // ZELIO_NO_ROOM when they have no room for another connection; nothing stays open on failure.
    static Result open(Backend& backend, const std::string& identity,
                       std::unique_ptr<Database>* database);
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;
    ~Database();

    // One more open of (code, subtype): the first takes the file's hold, shared or exclusive;
    // an exclusive open raises a shared hold of this connection. ZELIO_FILE_NOT_FOUND,
    // ZELIO_HELD_EXCLUSIVE (plain open, another connection holds it exclusively), ZELIO_IN_USE
    // (exclusive open, another connection has it open). A failure leaves the hold as it was.
    Result hold(std::string_view code, int16_t subtype, bool exclusive, File** file);
    // One open less; the last releases the hold and forgets the file.
    void release(File* file);
    bool idle() const { return files_.empty() && !maintenance_; }

    // Takes (ZELIO_HELD_EXCLUSIVE while another connection has it) or gives up the database's
    // maintenance hold for this connection.
    Result hold_maintenance();
    void release_maintenance();
    bool maintenance() const { return maintenance_; }

    // Locks the record `key` of `file` for this connection (counted: every lock is matched by
    // an unlock_record). ZELIO_LOCKED when another connection holds it.
    // *lock_key identifies the lock for unlock_record.
    Result lock_record(const File& file, std::string_view key, uint64_t* lock_key);
    void unlock_record(uint64_t lock_key);

    // What identifies the lock of the record `key` of `file` (the lock_key of lock_record).
    static uint64_t lock_key_of(const File& file, std::string_view key);
    // A hint that the lock `lock_key` is about to be taken; changes nothing.
    void prefetch_record_lock(uint64_t lock_key) { locks_->prefetch_record(lock_key); }
    // Locks::check_holds of this database's locks.
    Result check_holds(bool now) { return locks_->check_holds(now); }

    // lock_record of the record whose lock is `lock_key` (lock_key_of), then the read of
    // Table::next_record from `from`, made once the lock is held (in one exchange where the
    // storage can). On failure the lock is as it was before the call and the outputs are
    // unspecified.
    Result lock_next_record(const File& file, uint64_t lock_key, std::string_view from,
                            bool inclusive, std::string* key, std::string* record,
                            std::string* following, bool* has_following);
    // Table::replace of `key` in `file` (with its history row when `history`), then, when it
    // succeeded, unlock_record(lock_key) (in one exchange where the storage can). *unlocked
    // tells whether this lock was given up.
    Result replace_and_unlock(const File& file, uint64_t lock_key, std::string_view key,
                              std::string_view record, HistoryWrite* history, bool* unlocked);

    // Commit groups (Storage::begin_group): begins one on the storage, false when it cannot
    // group; whether the one begun is still open.
    bool begin_group() { return storage_->begin_group(); }
    void abandon_group() { storage_->abandon_group(); }
    void set_grouping(bool on) { storage_->set_grouping(on); }
    bool in_group() const { return storage_->in_group(); }
    // The record lock `lock_key`, which this connection holds, stays held for the open group
    // (counted once however often the group rewrites the record) until end_group() or
    // drop_group(), whatever unlock_record the connection's files make meanwhile.
    void keep_for_group(uint64_t lock_key);
    // Storage::end_group with the group's locks: those nothing else on the connection holds are
    // released once the group is committed or has failed. *outcomes as Storage::end_group.
    Result end_group(std::vector<Result>* outcomes);
    // After a failure that lost the open group (in_group() false): nothing of it is in the
    // database, and its locks go at once.
    void drop_group();

  private:
    struct RecordLock {
        uint64_t key = 0;  // Database::lock_key_of
        int count = 0;
        uint64_t token = 0;
        bool grouped = false;  // one of the counts is the open group's
    };

    // The record locks this connection holds. A connection mostly holds one or two at a time (a
    // walk locks and unlocks record after record): a short list, searched from the most recent
    // lock, costs less than a hash table. Pointers from find() and add() hold until the next
    // add() or erase().
    class HeldLocks {
      public:
        RecordLock* find(uint64_t key);
        RecordLock& add(uint64_t key, uint64_t token);  // with a count of 0
        void erase(RecordLock* lock);
        const std::vector<RecordLock>& all() const { return locks_; }

      private:
        std::vector<RecordLock> locks_;
    };

    Database(std::unique_ptr<Locks> locks, std::unique_ptr<Storage> storage)
        : locks_(std::move(locks)), storage_(std::move(storage)) {}

    // Declared first, so that the storage has closed the database before the locks go.
    std::unique_ptr<Locks> locks_;
    std::unique_ptr<Storage> storage_;
    std::map<std::string, std::unique_ptr<File>> files_;  // by table name
    HeldLocks record_locks_;
    std::vector<uint64_t> group_locks_;  // the keys of the locks with `grouped` set
    bool maintenance_ = false;
};

}  // namespace zelio
