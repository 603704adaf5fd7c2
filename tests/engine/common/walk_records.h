// The records of the crash and visibility tests: each key has one old and one new form, of
// different lengths and bytes, so that any mix of the two is told from either.
#pragma once

#include <cstdio>
#include <string>

namespace engine_test {

inline std::string walk_key(int i) {
    char key[16];
    std::snprintf(key, sizeof key, "K%06d    ", i);
    return std::string(key, 11);
}

inline std::string old_form(const std::string& key) {
    std::string r = key + "OLD ";
    size_t n = 40 + (key[6] - '0') * 97;
    for (size_t i = 0; r.size() < n; ++i) r += static_cast<char>('a' + (i + key[5]) % 26);
    return r;
}

inline std::string new_form(const std::string& key) {
    std::string r = key + "NEW ";
    size_t n = 1500 - (key[6] - '0') * 113;
    for (size_t i = 0; r.size() < n; ++i) r += static_cast<char>(0x80 + (i + key[4]) % 0x7f);
    return r;
}

}  // namespace engine_test
