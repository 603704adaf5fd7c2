#include "database.h"

#include "codepage/cp1252.h"
#include "common/schema.h"
#include "zelio32.h"

namespace zelio {

Result Database::open(Backend& backend, const std::string& identity,
                      std::unique_ptr<Database>* database) {
    std::unique_ptr<Locks> locks;
    std::unique_ptr<Storage> storage;
    Result r = backend.open(identity, &locks, &storage);
    if (r != ZELIO_OK) return r;
    database->reset(new Database(std::move(locks), std::move(storage)));
    return ZELIO_OK;
}

Database::~Database() {
    // Unlocked one by one, so that a lock that found no room in the shared table leaves no trace.
    for (const RecordLock& lock : record_locks_.all()) locks_->unlock_record(lock.key, lock.token);
    files_.clear();  // tables before their storage
}

Result Database::hold(std::string_view code, int16_t subtype, bool exclusive, File** file) {
    std::string name = schema::table_name(code, subtype);
    auto it = files_.find(name);
    uint64_t hold_id = file_hold_id(code, subtype);
    if (it != files_.end()) {
        File& f = *it->second;
        if (exclusive && !f.exclusive) {
            Result r = locks_->hold(hold_id, Locks::Mode::kExclusive);
            if (r == ZELIO_LOCKED) return ZELIO_IN_USE;
            if (r != ZELIO_OK) return r;
            f.exclusive = true;
        }
        ++f.opens;
        *file = &f;
        return ZELIO_OK;
    }
    auto f = std::make_unique<File>();
    Result r = storage_->describe(code, subtype, &f->key_length);
    if (r != ZELIO_OK) return r;
    r = storage_->open_table(code, subtype, &f->table);
    if (r != ZELIO_OK) return r;
    r = locks_->hold(hold_id, exclusive ? Locks::Mode::kExclusive : Locks::Mode::kShared);
    if (r == ZELIO_LOCKED)
        return static_cast<Result>(exclusive ? ZELIO_IN_USE : ZELIO_HELD_EXCLUSIVE);
    if (r != ZELIO_OK) return r;
    f->code = code;
    f->history_code = corvel::cp1252_to_utf8(code);
    f->subtype = subtype;
    f->table_name = name;
    f->opens = 1;
    f->exclusive = exclusive;
    *file = f.get();
    files_.emplace(std::move(name), std::move(f));
    return ZELIO_OK;
}

void Database::release(File* file) {
    if (--file->opens > 0) return;
    locks_->release(file_hold_id(file->code, file->subtype));
    files_.erase(file->table_name);
}

Result Database::hold_maintenance() {
    if (maintenance_) return ZELIO_OK;
    Result r = locks_->hold(kMaintenanceHoldId, Locks::Mode::kExclusive);
    if (r == ZELIO_LOCKED) return ZELIO_HELD_EXCLUSIVE;
    if (r != ZELIO_OK) return r;
    maintenance_ = true;
    return ZELIO_OK;
}

void Database::release_maintenance() {
    if (!maintenance_) return;
    locks_->release(kMaintenanceHoldId);
    maintenance_ = false;
}

Result Database::lock_record(const File& file, std::string_view key, uint64_t* lock_key) {
    const uint64_t k = lock_key_of(file, key);
    RecordLock* lock = record_locks_.find(k);
    if (lock == nullptr) {
        uint64_t token = 0;
        Result r = locks_->lock_record(k, &token);
        if (r != ZELIO_OK) return r;
        lock = &record_locks_.add(k, token);
    }
    ++lock->count;
    *lock_key = k;
    return ZELIO_OK;
}

uint64_t Database::lock_key_of(const File& file, std::string_view key) {
    return record_key(file.table_name, key);
}

Result Database::lock_next_record(const File& file, uint64_t lock_key, std::string_view from,
                                  bool inclusive, std::string* key, std::string* record,
                                  std::string* following, bool* has_following) {
    if (RecordLock* held = record_locks_.find(lock_key)) {  // held already: counted, the read alone
        Result r = file.table->next_record(from, inclusive, key, record, following, has_following);
        if (r == ZELIO_OK) ++held->count;
        return r;
    }
    uint64_t token = 0;
    Result r = file.table->lock_next_record(*locks_, lock_key, &token, from, inclusive, key, record,
                                            following, has_following);
    if (r == ZELIO_OK) ++record_locks_.add(lock_key, token).count;
    return r;
}

Result Database::replace_and_unlock(const File& file, uint64_t lock_key, std::string_view key,
                                    std::string_view record, HistoryWrite* history,
                                    bool* unlocked) {
    RecordLock* held = record_locks_.find(lock_key);
    if (held == nullptr || held->count > 1) {
        Result r = file.table->replace(key, record, history);
        *unlocked = r == ZELIO_OK;
        if (*unlocked) unlock_record(lock_key);
        return r;
    }
    Result r = file.table->replace_and_unlock(*locks_, lock_key, held->token, key, record, history,
                                              unlocked);
    if (*unlocked) record_locks_.erase(held);
    return r;
}

void Database::keep_for_group(uint64_t lock_key) {
    RecordLock* held = record_locks_.find(lock_key);
    if (held == nullptr || held->grouped) return;
    held->grouped = true;
    ++held->count;
    group_locks_.push_back(lock_key);
}

Result Database::end_group(std::vector<Result>* outcomes) {
    std::vector<HeldRecordLock> unlocks;
    unlocks.reserve(group_locks_.size());
    for (uint64_t key : group_locks_) {
        RecordLock* held = record_locks_.find(key);
        if (held == nullptr) continue;
        held->grouped = false;
        if (held->count > 1) {  // a file of the connection has it locked again: it stays
            --held->count;
            continue;
        }
        unlocks.push_back(HeldRecordLock{key, held->token});
        record_locks_.erase(held);
    }
    group_locks_.clear();
    return storage_->end_group(*locks_, unlocks, outcomes);
}

void Database::drop_group() {
    for (uint64_t key : group_locks_) {
        RecordLock* held = record_locks_.find(key);
        if (held == nullptr) continue;
        held->grouped = false;
        unlock_record(key);
    }
    group_locks_.clear();
}

void Database::unlock_record(uint64_t lock_key) {
    RecordLock* held = record_locks_.find(lock_key);
    if (held == nullptr) return;
    if (--held->count == 0) {
        locks_->unlock_record(lock_key, held->token);
        record_locks_.erase(held);
    }
}

Database::RecordLock* Database::HeldLocks::find(uint64_t key) {
    for (auto it = locks_.rbegin(); it != locks_.rend(); ++it)
        if (it->key == key) return &*it;
    return nullptr;
}

Database::RecordLock& Database::HeldLocks::add(uint64_t key, uint64_t token) {
    return locks_.emplace_back(RecordLock{key, 0, token, false});
}

void Database::HeldLocks::erase(RecordLock* lock) {
    *lock = locks_.back();
    locks_.pop_back();
}

}  // namespace zelio
