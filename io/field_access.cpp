#include "io/field_access.h"

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <cwchar>
#include <optional>
#include <string_view>

#include "codepage/cp1252.h"
#include "diag/general.h"
#include "io/engine_trace.h"
#include "io/file_table.h"

namespace corvel {
namespace {

constexpr std::size_t kStagingLength = 1024;
const std::wstring kNoDateText = L" ";
const std::wstring kNoDateChars(4, L'\0');

bool unfilled(const FieldInfo& info) {
    return info.file_no == 0 && info.length == 0 && info.occurs == 0;
}

struct Span {
    std::size_t begin = 0;
    std::size_t count = 0;
};

// The characters of the field, clipped to the record.
Span field_span(const FieldInfo& info, std::size_t record_size) {
    if (info.offset < 0 || info.length <= 0) return {};
    const auto begin = std::min(static_cast<std::size_t>(info.offset), record_size);
    return {begin, std::min(static_cast<std::size_t>(info.length), record_size - begin)};
}

// A number rounded to a whole one: its sign and its digits without leading zeros ("0" for zero).
struct WholeNumber {
    bool negative = false;
    std::string digits;
};

bool is_digit(wchar_t c) {
    return c >= L'0' && c <= L'9';
}

wchar_t locale_decimal_point() {
    const std::lconv* conventions = std::localeconv();
    const char* point = conventions != nullptr ? conventions->decimal_point : nullptr;
    if (point == nullptr || point[0] == '\0' || point[1] != '\0') return L'.';
    return static_cast<unsigned char>(point[0]);
}

void increment(std::string& digits) {
    for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
        if (*it != '9') {
            ++*it;
            return;
        }
        *it = '0';
    }
    digits.insert(digits.begin(), '1');
}

// Blanks, an optional sign, digits with at most one decimal point, blanks; at least one digit.
// Fractions round to the nearest whole number, halves to the even one.
std::optional<WholeNumber> parse_number(std::wstring_view text) {
    const auto first = text.find_first_not_of(L' ');
    if (first == std::wstring_view::npos) return std::nullopt;
    text = text.substr(first, text.find_last_not_of(L' ') - first + 1);

    WholeNumber number;
    std::size_t i = 0;
    if (text[i] == L'+' || text[i] == L'-') number.negative = text[i++] == L'-';
    std::string whole;
    std::string fraction;
    while (i < text.size() && is_digit(text[i])) whole += static_cast<char>(text[i++]);
    if (i < text.size() && (text[i] == L'.' || text[i] == locale_decimal_point())) {
        ++i;
        while (i < text.size() && is_digit(text[i])) fraction += static_cast<char>(text[i++]);
    }
    if (i != text.size() || (whole.empty() && fraction.empty())) return std::nullopt;

    if (whole.empty()) whole.push_back('0');
    if (!fraction.empty()) {
        const bool rest_non_zero = fraction.find_first_not_of('0', 1) != std::string::npos;
        const bool up = fraction[0] > '5' || (fraction[0] == '5' && rest_non_zero) ||
                        (fraction[0] == '5' && (whole.back() - '0') % 2 == 1);
        if (up) increment(whole);
    }
    whole.erase(0, std::min(whole.find_first_not_of('0'), whole.size() - 1));
    if (whole == "0") number.negative = false;
    number.digits = whole;
    return number;
}

std::optional<int32_t> to_int32(const WholeNumber& number) {
    if (number.digits.size() > 10) return std::nullopt;
    const long long magnitude = std::stoll(number.digits);
    const long long value = number.negative ? -magnitude : magnitude;
    if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
    return static_cast<int32_t>(value);
}

// The stored digits of a numeric field; nullopt when the value cannot be stored and the field
// is to stay as it is.
std::optional<std::wstring> numeric_chars(const FieldValue& value, int16_t length) {
    std::optional<WholeNumber> number;
    if (const auto* n16 = std::get_if<int16_t>(&value))
        number = WholeNumber{*n16 < 0, std::to_string(std::abs(int{*n16}))};
    else if (const auto* n32 = std::get_if<int32_t>(&value))
        number = WholeNumber{*n32 < 0, std::to_string(std::abs(static_cast<long long>(*n32)))};
    else
        number = parse_number(text_form(value));
    if (!number) return text_form(value);  // not a number: written as it stands
    if (number->negative ||
        number->digits.size() > static_cast<std::size_t>(std::max<int>(length, 0)))
        return std::nullopt;
    std::wstring digits(number->digits.begin(), number->digits.end());
    return std::wstring(static_cast<std::size_t>(length) - digits.size(), L'0') + digits;
}

bool in_date_range(const std::chrono::year_month_day& date) {
    return date.ok() && date.year() >= std::chrono::year{100} &&
           date.year() <= std::chrono::year{9999};
}

std::optional<Date> valid_date(int year, int month, int day) {
    if (year < 100 || year > 9999 || month < 1 || month > 12 || day < 1 || day > 31)
        return std::nullopt;
    const std::chrono::year_month_day date{std::chrono::year{year},
                                           std::chrono::month{static_cast<unsigned>(month)},
                                           std::chrono::day{static_cast<unsigned>(day)}};
    if (!date.ok()) return std::nullopt;
    return Date{year, month, day};
}

// yyyy-mm-dd (month and day of one or two digits).
std::optional<Date> parse_iso_date(std::string_view text) {
    int parts[3] = {0, 0, 0};
    const std::size_t widths[3][2] = {{4, 4}, {1, 2}, {1, 2}};
    std::size_t i = 0;
    for (int part = 0; part < 3; ++part) {
        if (part > 0) {
            if (i >= text.size() || text[i] != '-') return std::nullopt;
            ++i;
        }
        std::size_t digits = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            // More digits than the part takes: not a date, and read no further (no overflow).
            if (digits == widths[part][1]) return std::nullopt;
            parts[part] = parts[part] * 10 + (text[i++] - '0');
            ++digits;
        }
        if (digits < widths[part][0] || digits > widths[part][1]) return std::nullopt;
    }
    if (i != text.size()) return std::nullopt;
    return valid_date(parts[0], parts[1], parts[2]);
}

// The C library's short date form of the current locale (%x).
std::optional<Date> parse_locale_date(const std::string& text) {
    std::tm parsed{};
    const char* end = strptime(text.c_str(), "%x", &parsed);
    if (end == nullptr || *end != '\0') return std::nullopt;
    return valid_date(parsed.tm_year + 1900, parsed.tm_mon + 1, parsed.tm_mday);
}

std::optional<Date> parse_date(const std::wstring& text) {
    const std::wstring trimmed = trim(text);
    if (trimmed.empty()) return std::nullopt;
    const std::string narrow = wide_to_utf8(trimmed);
    if (auto date = parse_iso_date(narrow)) return date;
    return parse_locale_date(narrow);
}

}  // namespace

void check_field_info(const FieldInfo& info) {
    if (unfilled(info)) MsgBoxTrace(L"Field infomation structure not initialised", 0, L"");
}

void vb_io_get_field(const FieldInfo& info, FieldValue& value) {
    check_field_info(info);
    if (unfilled(info)) return;
    const std::wstring& record = read_block(info.file_no).record;
    const Span span = field_span(info, record.size());
    const std::wstring_view chars(record.data() + span.begin, span.count);
    switch (info.type) {
        case kText: {
            // Into the text the value may already hold, reusing its storage: a walk reads the
            // same fields record after record.
            const std::wstring_view kept = chars.substr(0, trimmed_length(chars));
            std::wstring* text = std::get_if<std::wstring>(&value);
            if (text == nullptr) text = &value.emplace<std::wstring>();
            text->assign(kept);
            if (kept.find(L'\0') != std::wstring_view::npos) StripNulls(*text);
            break;
        }
        case kNumeric: {
            const auto number = parse_number(chars);
            const auto whole = number ? to_int32(*number) : std::nullopt;
            if (whole)
                value = *whole;
            else
                value = int16_t{0};
            break;
        }
        case kDate:
            value = unpack_date(std::wstring(chars));
            break;
        default:
            break;
    }
}

void vb_io_set_field(const FieldInfo& info, const FieldValue& value) {
    check_field_info(info);
    if (unfilled(info)) return;
    FileBlock& block = file_block(info.file_no);
    std::optional<std::wstring> converted;
    std::wstring_view chars;
    switch (info.type) {
        case kText:
            // A text is written as it stands: no copy of it is needed.
            if (const auto* text = std::get_if<std::wstring>(&value))
                chars = *text;
            else
                chars = converted.emplace(text_form(value));
            break;
        case kNumeric:
            converted = numeric_chars(value, info.length);
            if (!converted) return;
            chars = *converted;
            break;
        case kDate:
            chars = converted.emplace(pack_date(value));
            break;
        default:
            return;
    }
    // The characters as they would stand in a blank-filled staging area of kStagingLength.
    const Span span = field_span(info, block.record.size());
    const std::size_t count = std::min(span.count, kStagingLength);
    wchar_t* out = block.record.data() + span.begin;
    const std::size_t copied = std::min(count, chars.size());
    std::wmemcpy(out, chars.data(), copied);
    std::wmemset(out + copied, L' ', count - copied);
}

FieldValue unpack_date(const std::wstring& chars) {
    if (chars.size() < 4) return kNoDateText;
    const std::wstring_view four(chars.data(), 4);
    if (four == kNoDateChars) return kNoDateText;
    const std::string bytes = to_cp1252(four);
    const int c1 = static_cast<unsigned char>(bytes[0]);
    const int c2 = static_cast<unsigned char>(bytes[1]);
    const int c3 = static_cast<unsigned char>(bytes[2]);
    const int c4 = static_cast<unsigned char>(bytes[3]);
    if (c2 >= 100) return kNoDateText;

    int year = c1 * 100 + c2;
    if (year < 30)
        year += 2000;
    else if (year < 100)
        year += 1900;
    // Month and day roll over into the neighbouring years and months, as calendar arithmetic does.
    const int months = year * 12 + (c3 - 1);
    const int rolled_year = months >= 0 ? months / 12 : (months - 11) / 12;
    const int rolled_month = months - rolled_year * 12 + 1;
    using namespace std::chrono;
    const sys_days first{std::chrono::year{rolled_year} /
                         std::chrono::month{static_cast<unsigned>(rolled_month)} / 1};
    const year_month_day date{first + days{c4 - 1}};
    if (!in_date_range(date)) return kNoDateText;
    return Date{int{date.year()}, static_cast<int>(unsigned{date.month()}),
                static_cast<int>(unsigned{date.day()})};
}

std::wstring pack_date(const FieldValue& value) {
    std::optional<Date> date;
    if (const auto* d = std::get_if<Date>(&value))
        date = valid_date(d->year, d->month, d->day);
    else if (const auto* text = std::get_if<std::wstring>(&value))
        date = parse_date(*text);
    if (!date) return kNoDateChars;
    return {static_cast<wchar_t>(date->year / 100), static_cast<wchar_t>(date->year % 100),
            static_cast<wchar_t>(date->month), static_cast<wchar_t>(date->day)};
}

std::wstring get_text(const FieldInfo& info) {
    FieldValue value;
    vb_io_get_field(info, value);
    return text_form(value);
}

}  // namespace corvel
