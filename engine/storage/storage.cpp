#include "storage/storage.h"

#include "storage/locks.h"
#include "zelio32.h"

namespace zelio {

Result Table::lock_next_record(Locks& locks, uint64_t lock, uint64_t* token, std::string_view from,
                               bool inclusive, std::string* key, std::string* record,
                               std::string* following, bool* has_following) {
    Result r = locks.lock_record(lock, token);
    if (r != ZELIO_OK) return r;
    r = next_record(from, inclusive, key, record, following, has_following);
    if (r != ZELIO_OK) locks.unlock_record(lock, *token);
    return r;
}

Result Table::replace_and_unlock(Locks& locks, uint64_t lock, uint64_t token, std::string_view key,
                                 std::string_view record, HistoryWrite* history, bool* unlocked) {
    Result r = replace(key, record, history);
    *unlocked = r == ZELIO_OK;
    if (*unlocked) locks.unlock_record(lock, token);
    return r;
}

Result Storage::end_group(Locks& locks, const std::vector<HeldRecordLock>& unlocks,
                          std::vector<Result>* outcomes) {
    // Without groups every accepted rewrite was committed when it was made.
    (void)outcomes;
    for (const HeldRecordLock& held : unlocks) locks.unlock_record(held.lock, held.token);
    return ZELIO_OK;
}

}  // namespace zelio
