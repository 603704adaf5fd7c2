// A typed value as the record layer moves it in and out of fields: empty, null, a text, a 16-bit
// or 32-bit integer, or a calendar date. Every value has a plain text form.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace corvel {

struct Empty {
    bool operator==(const Empty&) const = default;
};
struct Null {
    bool operator==(const Null&) const = default;
};
// A proleptic Gregorian calendar date; no time of day.
struct Date {
    int year = 0;
    int month = 0;
    int day = 0;
    bool operator==(const Date&) const = default;
};

using Value = std::variant<Empty, Null, std::wstring, int16_t, int32_t, Date>;

// The plain text form: a text unchanged, an integer in decimal with a minus sign when negative,
// a date as yyyy-mm-dd, empty and null as an empty text.
std::wstring text_form(const Value& value);

bool is_null(const Value& value);

}  // namespace corvel
