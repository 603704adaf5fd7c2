#include "storage/locks.h"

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

uint64_t file_hold_id(std::string_view code, int16_t subtype) {
    uint64_t id = 0;
    for (size_t i = 0; i < 4; ++i) {
        id = (id << 8) | (i < code.size() ? static_cast<unsigned char>(code[i]) : 0);
    }
    return (id << 16) | static_cast<uint16_t>(subtype);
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
