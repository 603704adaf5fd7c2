#include "database.h"

#include "common/schema.h"
#include "storage/sqlite_storage.h"
#include "zelio32.h"

namespace zelio {

Result Database::open(const std::string& path, std::unique_ptr<Database>* database) {
    std::unique_ptr<Storage> storage;
    Result r = open_sqlite_storage(path, &storage);
    if (r != ZELIO_OK) return r;
    std::unique_ptr<LockFile> locks;
    r = LockFile::open(path, &locks);
    if (r != ZELIO_OK) return r;
    database->reset(new Database(std::move(storage), std::move(locks)));
    return ZELIO_OK;
}

Database::~Database() {
    files_.clear();  // tables before their storage
}

Result Database::hold(std::string_view code, int16_t subtype, bool exclusive, File** file) {
    std::string name = schema::table_name(code, subtype);
    auto it = files_.find(name);
    uint64_t slot = LockFile::file_slot(code, subtype);
    if (it != files_.end()) {
        File& f = *it->second;
        if (exclusive && !f.exclusive) {
            Result r = locks_->try_lock(slot, LockFile::Mode::kExclusive);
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
    r = locks_->try_lock(slot, exclusive ? LockFile::Mode::kExclusive : LockFile::Mode::kShared);
    if (r == ZELIO_LOCKED)
        return static_cast<Result>(exclusive ? ZELIO_IN_USE : ZELIO_HELD_EXCLUSIVE);
    if (r != ZELIO_OK) return r;
    f->code = code;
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
    locks_->unlock(LockFile::file_slot(file->code, file->subtype));
    files_.erase(file->table_name);
}

Result Database::lock_record(const File& file, std::string_view key, uint64_t* slot) {
    uint64_t s = LockFile::record_slot(file.table_name, key);
    auto it = record_locks_.find(s);
    if (it != record_locks_.end()) {
        ++it->second;
    } else {
        Result r = locks_->try_lock(s, LockFile::Mode::kExclusive);
        if (r != ZELIO_OK) return r;
        record_locks_.emplace(s, 1);
    }
    *slot = s;
    return ZELIO_OK;
}

void Database::unlock_record(uint64_t slot) {
    auto it = record_locks_.find(slot);
    if (it == record_locks_.end()) return;
    if (--it->second == 0) {
        locks_->unlock(slot);
        record_locks_.erase(it);
    }
}

}  // namespace zelio
