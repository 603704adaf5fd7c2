// Reading and writing the members of a caller's file block (layout in zelio32.h).
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

#include "zelio32.h"

namespace zelio::block {

inline int16_t get16(const uint8_t* block, int offset) {
    return static_cast<int16_t>(block[offset] | (block[offset + 1] << 8));
}
inline void put16(uint8_t* block, int offset, int16_t value) {
    auto v = static_cast<uint16_t>(value);
    block[offset] = static_cast<uint8_t>(v);
    block[offset + 1] = static_cast<uint8_t>(v >> 8);
}
inline int32_t get32(const uint8_t* block, int offset) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | block[offset + i];
    return static_cast<int32_t>(v);
}
inline void put32(uint8_t* block, int offset, int32_t value) {
    auto v = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i) block[offset + i] = static_cast<uint8_t>(v >> (8 * i));
}

inline int16_t connection(const uint8_t* b) {
    return get16(b, ZELIO_OFF_CONNECTION);
}
inline int16_t subtype(const uint8_t* b) {
    return get16(b, ZELIO_OFF_SUBTYPE);
}
inline int32_t open_id(const uint8_t* b) {
    return get32(b, ZELIO_OFF_ENGINE_LONG);
}
inline int16_t check(const uint8_t* b) {
    return get16(b, ZELIO_OFF_ENGINE_WORD2);
}

// The file code without its trailing blanks (and NULs, which unused slots carry).
inline std::string_view code(const uint8_t* b) {
    std::string_view c(reinterpret_cast<const char*>(b + ZELIO_OFF_FILE_CODE),
                       ZELIO_FILE_CODE_SIZE);
    while (!c.empty() && (c.back() == ' ' || c.back() == '\0')) c.remove_suffix(1);
    return c;
}

inline uint8_t* record(uint8_t* b) {
    return b + ZELIO_OFF_RECORD;
}
inline std::string_view key(const uint8_t* b, int key_length) {
    return {reinterpret_cast<const char*>(b + ZELIO_OFF_RECORD), static_cast<size_t>(key_length)};
}

}  // namespace zelio::block
