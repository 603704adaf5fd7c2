// Reads, walks and rewrites of a connection's open files.
#include <cstring>

#include "block.h"
#include "codepage/blanks.h"
#include "common/schema.h"
#include "connection.h"
#include "trace.h"
#include "zelio32.h"

namespace zelio {
namespace {

constexpr size_t kRecordSize = ZELIO_RECORD_SIZE;

std::string key_label(const OpenFile& f, std::string_view key) {
    return trace::printable(f.file->code) + "/" + std::to_string(f.file->subtype) + " key '" +
           trace::printable(key) + "'";
}

// The record buffer with its trailing blanks removed: the stored form.
std::string_view stored_form(const uint8_t* b) {
    const std::string_view record(reinterpret_cast<const char*>(b + ZELIO_OFF_RECORD), kRecordSize);
    return record.substr(0, corvel::trimmed_length(record));
}

// Whether the buffer's key is still the key the record was fetched under, which is stored
// blank-padded to the key length (or, when written by hand, without its trailing blanks).
bool same_key(const uint8_t* b, int key_length, const std::string& stored) {
    std::string_view key = block::key(b, key_length);
    if (stored.size() > key.size()) return false;
    if (key.compare(0, stored.size(), stored) != 0) return false;
    for (size_t i = stored.size(); i < key.size(); ++i) {
        if (key[i] != ' ') return false;
    }
    return true;
}

}  // namespace

void Connection::release_record_lock(OpenFile& f) {
    if (!f.locked) return;
    f.database->unlock_record(f.lock_key);
    f.locked = false;
    if (trace::enabled(trace::kLocks)) {
        trace::line(trace::kLocks, "unlock " + key_label(f, f.current_key));
    }
}

void Connection::become_current(uint8_t* b, OpenFile& f, const std::string& key,
                                const std::string& record) {
    uint8_t* buffer = block::record(b);
    // NOLINTNEXTLINE(bugprone-not-null-terminated-result): a record is blank-padded, never ended
    std::memcpy(buffer, record.data(), record.size());
    std::memset(buffer + record.size(), ' ', kRecordSize - record.size());
    f.has_current = true;
    f.current_key = key;
}

Result Connection::read(uint8_t* b, OpenFile& f) {
    std::string_view key = block::key(b, f.file->key_length);
    Result r = f.file->table->read(key, &f.record_scratch);
    if (r == ZELIO_OK && f.record_scratch.size() > kRecordSize) r = ZELIO_IO_ERROR;
    if (trace::enabled(trace::kReads)) {
        trace::line(trace::kReads, "read " + key_label(f, key) + " -> " + std::to_string(r));
    }
    if (r != ZELIO_OK) return r;
    if (f.walking) f.file->table->end_walk();
    release_record_lock(f);
    f.key_scratch.assign(key);
    become_current(b, f, f.key_scratch, f.record_scratch);
    return ZELIO_OK;
}

Result Connection::start(uint8_t* b, OpenFile& f, int16_t mode) {
    if (mode != ZELIO_START_NOT_BELOW) return ZELIO_BAD_ARGUMENT;
    if (f.walking) f.file->table->end_walk();
    f.walking = true;
    f.walk_inclusive = true;
    f.predicted = false;
    f.walk_position.assign(block::key(b, f.file->key_length));
    if (trace::enabled(trace::kReads)) {
        trace::line(trace::kReads, "start " + key_label(f, f.walk_position));
    }
    return ZELIO_OK;
}

namespace {

// The walk's next key is expected to be `key` (taken from it), and its lock that key's.
void expect(OpenFile& f, std::string& key) {
    f.prediction.swap(key);
    f.prediction_lock = Database::lock_key_of(*f.file, f.prediction);
}

}  // namespace

Result Connection::next_unlocked(OpenFile& f) {
    f.file->table->end_walk();  // nothing stays locked ahead of a walk that does not lock
    Result r = f.file->table->next_record(f.walk_position, f.walk_inclusive, &f.key_scratch,
                                          &f.record_scratch);
    if (r == ZELIO_OK && f.record_scratch.size() > kRecordSize) r = ZELIO_IO_ERROR;
    if (r != ZELIO_OK) return r;
    release_record_lock(f);
    f.predicted = false;
    return ZELIO_OK;
}

Result Connection::next_locked(OpenFile& f) {
    Table& table = *f.file->table;
    std::string& key = f.key_scratch;
    std::string& record = f.record_scratch;
    // Lock first, then read: the record read is then the last one committed under the lock,
    // never a copy taken before another connection's rewrite.
    for (;;) {
        Result r;
        if (!f.predicted) {
            r = table.next_key(f.walk_position, f.walk_inclusive, &f.prediction);
            if (r != ZELIO_OK) return r;
            f.predicted = true;
            f.prediction_lock = Database::lock_key_of(*f.file, f.prediction);
        }
        const uint64_t lock_key = f.prediction_lock;
        bool has_following = false;
        r = f.database->lock_next_record(*f.file, lock_key, f.walk_position, f.walk_inclusive, &key,
                                         &record, &f.following_scratch, &has_following);
        if (r == ZELIO_LOCKED) {
            r = confirm_refusal(f);
            if (r == ZELIO_OK) continue;  // another record is next now: lock that one
            return r;
        }
        if (r != ZELIO_OK) {
            f.predicted = false;
            return r;
        }
        if (record.size() > kRecordSize) {
            f.database->unlock_record(lock_key);
            f.predicted = false;
            return ZELIO_IO_ERROR;
        }
        if (key != f.prediction) {  // inserted or deleted meanwhile: lock the real next one
            f.database->unlock_record(lock_key);
            expect(f, key);
            continue;
        }
        keep_lock(f, lock_key, has_following);
        return ZELIO_OK;
    }
}

Result Connection::confirm_refusal(OpenFile& f) {
    // Refused only when the locked record really is the next one.
    std::string& key = f.key_scratch;
    Result r = f.file->table->next_key(f.walk_position, f.walk_inclusive, &key);
    if (r != ZELIO_OK) return r;
    if (key != f.prediction) {
        expect(f, key);
        return ZELIO_OK;
    }
    if (trace::enabled(trace::kLocks)) {
        trace::line(trace::kLocks, "lock refused " + key_label(f, key));
    }
    return ZELIO_LOCKED;
}

void Connection::keep_lock(OpenFile& f, uint64_t lock_key, bool has_following) {
    release_record_lock(f);
    f.locked = true;
    f.lock_key = lock_key;
    f.predicted = has_following;
    f.prediction.swap(f.following_scratch);
    if (f.predicted) {
        // The lock taken next, most likely: the storage gets ready for it while the caller
        // works on this record.
        f.prediction_lock = Database::lock_key_of(*f.file, f.prediction);
        f.database->prefetch_record_lock(f.prediction_lock);
    }
}

Result Connection::next(uint8_t* b, OpenFile& f, int16_t lock) {
    if (lock != 0 && lock != 1) return ZELIO_BAD_ARGUMENT;
    if (!f.walking) return ZELIO_NO_CURRENT;
    // A walk keeps the connection's other holds alive (a lost one refuses the next rewrite).
    check_holds(false);
    Result r = lock == 0 ? next_unlocked(f) : next_locked(f);
    if (r != ZELIO_OK) return r;
    f.walk_position = f.key_scratch;
    f.walk_inclusive = false;
    become_current(b, f, f.key_scratch, f.record_scratch);
    if (trace::enabled(trace::kReads)) {
        trace::line(trace::kReads,
                    std::string(lock ? "next locked " : "next ") + key_label(f, f.current_key));
    }
    return ZELIO_OK;
}

Result Connection::rewrite(uint8_t* b, OpenFile& f) {
    if (!f.has_current) return ZELIO_NO_CURRENT;
    if (!same_key(b, f.file->key_length, f.current_key)) return ZELIO_BAD_ARGUMENT;
    // Nothing is committed once a hold the caller relies on (that no one else works meanwhile)
    // may have passed to another workstation.
    if (Result r = check_holds(true); r != ZELIO_OK) {
        // Nor is the open group: its rewrites too may have come after the hold's end.
        abandon_group(r);
        return r;
    }
    // In group mode the rewrite joins the open group, or opens one; a group holds rewrites of
    // one database.
    if (group_mode_ && group_ && group_->database != f.database) end_group();
    if (grouping() && !group_ && f.database->begin_group()) {
        group_ = std::make_unique<Group>();
        group_->database = f.database;
        group_->identity = f.database_identity;
        group_->first = accepted_ + 1;
        group_->began = std::chrono::steady_clock::now();
        if (history_enabled()) group_->history_before = history_[f.database_identity];
    }
    const bool grouped = group_ != nullptr;
    uint64_t lock_key = f.lock_key;
    bool temporary = !f.locked;
    if (temporary) {
        Result r = f.database->lock_record(*f.file, f.current_key, &lock_key);
        if (r != ZELIO_OK) return r;
    }
    HistoryWrite history;
    std::string time;
    if (history_enabled()) {
        HistorySession& session = history_[f.database_identity];
        time = history_time();
        if (session.id == 0) {
            // The session begins with its first rewrite; who works is taken then.
            session.who = history_who();
            session.began = time;
        }
        history.session = &session;
        history.code = f.file->history_code;
        history.subtype = f.file->subtype;
        history.images = f.file->code != kPasswordFileCode;
        history.time = time;
    }
    HistoryWrite* recorded = history.session != nullptr ? &history : nullptr;
    Result r;
    bool unlocked = false;
    if (grouped) {
        // The record stays locked for the group, which unlocks it once the rewrite is committed.
        r = f.file->table->replace(f.current_key, stored_form(b), recorded);
        if (r == ZELIO_OK) {
            f.database->keep_for_group(lock_key);
            ++group_->count;
            ++accepted_;
        }
        if (temporary || r == ZELIO_OK) f.database->unlock_record(lock_key);
        unlocked = !temporary && r == ZELIO_OK;
    } else if (temporary) {
        r = f.file->table->replace(f.current_key, stored_form(b), recorded);
        f.database->unlock_record(lock_key);
    } else {
        // The rewrite, its commit and the unlock in one exchange where the storage can.
        r = f.database->replace_and_unlock(*f.file, lock_key, f.current_key, stored_form(b),
                                           recorded, &unlocked);
    }
    if (trace::enabled(trace::kRewrites)) {
        trace::line(trace::kRewrites,
                    "rewrite " + key_label(f, f.current_key) + " -> " + std::to_string(r));
    }
    // A failed rewrite keeps the lock, so that the caller may try again.
    if (unlocked) {
        f.locked = false;
        if (trace::enabled(trace::kLocks)) {
            trace::line(trace::kLocks, (grouped ? "unlock at the group's end " : "unlock ") +
                                           key_label(f, f.current_key));
        }
    }
    if (grouped) {
        if (r != ZELIO_OK && !f.database->in_group()) lose_group(r);
    } else if (group_mode_ && r == ZELIO_OK) {
        queue_outcome(ZELIO_OK);  // committed already: a group of one
    }
    return r;
}

Result Connection::unlock(OpenFile& f) {
    if (!f.has_current) return ZELIO_NO_CURRENT;
    release_record_lock(f);
    return ZELIO_OK;
}

Result Connection::endstart(OpenFile& f) {
    if (f.walking) f.file->table->end_walk();
    f.walking = false;
    release_record_lock(f);
    return ZELIO_OK;
}

}  // namespace zelio
