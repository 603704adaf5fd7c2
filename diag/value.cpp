#include "diag/value.h"

#include <cstdio>

namespace corvel {

std::wstring text_form(const Value& value) {
    struct Visitor {
        std::wstring operator()(const Empty&) const { return {}; }
        std::wstring operator()(const Null&) const { return {}; }
        std::wstring operator()(const std::wstring& text) const { return text; }
        std::wstring operator()(int16_t n) const { return std::to_wstring(n); }
        std::wstring operator()(int32_t n) const { return std::to_wstring(n); }
        std::wstring operator()(const Date& d) const {
            wchar_t buffer[32];
            std::swprintf(buffer, 32, L"%04d-%02d-%02d", d.year, d.month, d.day);
            return buffer;
        }
    };
    return std::visit(Visitor{}, value);
}

bool is_null(const Value& value) { return std::holds_alternative<Null>(value); }

}  // namespace corvel
