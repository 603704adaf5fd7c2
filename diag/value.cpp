#include "diag/value.h"

#include <charconv>
#include <cstdio>
#include <iterator>

namespace corvel {

namespace {

// The decimal digits of n, with a '-' before a negative one, as std::to_wstring gives them,
// without going through the C library's wide formatting.
std::wstring whole_number(int32_t n) {
    char digits[16];
    const auto [end, error] = std::to_chars(std::begin(digits), std::end(digits), n);
    static_cast<void>(error);  // eleven characters at most
    return std::wstring(std::begin(digits), end);
}

}  // namespace

std::wstring text_form(const Value& value) {
    struct Visitor {
        std::wstring operator()(const Empty&) const { return {}; }
        std::wstring operator()(const Null&) const { return {}; }
        std::wstring operator()(const std::wstring& text) const { return text; }
        std::wstring operator()(int16_t n) const { return whole_number(n); }
        std::wstring operator()(int32_t n) const { return whole_number(n); }
        std::wstring operator()(const Date& d) const {
            wchar_t buffer[32];
            std::swprintf(buffer, 32, L"%04d-%02d-%02d", d.year, d.month, d.day);
            return buffer;
        }
    };
    return std::visit(Visitor{}, value);
}

bool is_null(const Value& value) {
    return std::holds_alternative<Null>(value);
}

}  // namespace corvel
