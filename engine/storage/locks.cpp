#include "locks.h"

#include "zelio32.h"

namespace zelio {
namespace {

uint64_t fnv1a(uint64_t hash, std::string_view bytes) {
    for (unsigned char c : bytes) {
        hash ^= c;
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

}  // namespace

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
                                 std::string_view record, HistoryWrite* history,
                                 bool* unlocked) {
    Result r = replace(key, record, history);
    *unlocked = r == ZELIO_OK;
    if (*unlocked) locks.unlock_record(lock, token);
    return r;
}

uint64_t file_slot(std::string_view code, int16_t subtype) {
    uint64_t slot = 0;
    for (size_t i = 0; i < 4; ++i) {
        slot = (slot << 8) | (i < code.size() ? static_cast<unsigned char>(code[i]) : 0);
    }
    return (slot << 16) | static_cast<uint16_t>(subtype);
}

uint64_t record_key(std::string_view table, std::string_view key) {
    uint64_t hash = fnv1a(0xcbf29ce484222325ULL, table);
    hash = fnv1a(hash ^ 0xff, key);
    // A final mix, so that keys differing only in their last bytes spread over every bit.
    hash ^= hash >> 33;
    hash *= 0xff51afd7ed558ccdULL;
    hash ^= hash >> 33;
    return hash;
}

}  // namespace zelio
