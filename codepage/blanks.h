// Trailing blanks: records and the texts of their fields are stored blank-padded to their width.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

namespace corvel {
namespace detail {

template <class Char>
inline constexpr Char kEightBlanks[8] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};

// Records mostly end in hundreds of blanks, so they are passed over eight at a time; a
// comparison of a constant size compiles to a few wide loads.
template <class Char>
std::size_t trimmed_length(std::basic_string_view<Char> text) {
    std::size_t n = text.size();
    const Char* p = text.data();
    while (n >= 8 && std::memcmp(p + n - 8, kEightBlanks<Char>, sizeof kEightBlanks<Char>) == 0)
        n -= 8;
    while (n > 0 && p[n - 1] == Char(' ')) --n;
    return n;
}

}  // namespace detail

// The length of text without its trailing blanks (U+0020 or the byte 0x20).
inline std::size_t trimmed_length(std::wstring_view text) {
    return detail::trimmed_length(text);
}
inline std::size_t trimmed_length(std::string_view text) {
    return detail::trimmed_length(text);
}

}  // namespace corvel
