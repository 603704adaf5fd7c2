// Field descriptors and typed access to the fields of a file's record buffer.
#pragma once

#include <cstdint>
#include <string>

#include "diag/value.h"

namespace corvel {

enum FieldType : int16_t { kText = 1, kNumeric = -1, kDate = -2 };

struct FieldInfo {
    int16_t offset = 0;   // first character in the record, from 0
    int16_t length = 0;   // characters of one occurrence, at most 1024
    int16_t type = 0;     // FieldType
    int16_t occurs = 0;   // occurrences back to back; get and set address the first
    int16_t file_no = 0;  // the file whose record holds the field
    std::wstring label;   // caption, where the dictionary gives one
};

using FieldValue = Value;

// Reports a descriptor that was never filled (file_no, length and occurs all 0) with
// "Field infomation structure not initialised" through MsgBoxTrace; the caller goes on.
void check_field_info(const FieldInfo& info);

// Reads the field from the record buffer of info.file_no into value. The buffer is unchanged.
// The characters read are those of the first occurrence, clipped to the record.
//  - text: trailing blanks removed, then every NUL; a text.
//  - numeric: a number is blanks, an optional sign, digits with at most one decimal point ('.'
//    or the current locale's, localeconv), blanks; at least one digit. It reads as an int32_t,
//    rounded to the nearest whole number with halves to the even one. Anything else, and a
//    number beyond 32 bits, reads as the int16_t 0.
//  - date: unpack_date.
//  - any other type, or an unfilled descriptor: value is left as it was.
// std::out_of_range when file_no is outside 0 to 82.
void vb_io_get_field(const FieldInfo& info, FieldValue& value);
// Writes value, converted by the field's type, into the field; nothing else in the buffer
// changes. The new characters are blank-filled to the field's length and cut at 1024 and at
// the end of the record.
//  - text: the value's text form.
//  - numeric: a number (an integer value, or a text that reads as a number as above) as its
//    whole-number digits zero-filled to the length. A negative number, or one with more digits
//    than the length, leaves the field unchanged. A text that is not a number, and empty or
//    null (an empty text), is written as it stands.
//  - date: pack_date.
//  - any other type, or an unfilled descriptor: nothing is written.
// std::out_of_range when file_no is outside 0 to 82.
void vb_io_set_field(const FieldInfo& info, const FieldValue& value);

// Four stored date characters to a value: a Date, or the text " " for no date. The codes are
// century, year in century, month and day; month and day roll over into the neighbouring years
// and months (month 13 is January of the next year, day 0 the last day of the month before);
// years 0 to 29 mean 2000 to 2029 and 30 to 99 mean 1930 to 1999. Four NULs, fewer than four
// characters, a second code of 100 or more, and a date outside 1 January 100 to 31 December
// 9999 all read as " ".
FieldValue unpack_date(const std::wstring& chars);
// A value to four date characters. A Date (valid, years 100 to 9999) or a text holding one gives
// its codes; anything else gives four NULs (no date). Accepted texts, blanks around allowed:
// yyyy-mm-dd with a four-digit year and one- or two-digit month and day, or the C library's
// short date form of the current locale (%x, read by strptime: mm/dd/yy in the C locale). An
// impossible date (30 February) is not a date.
std::wstring pack_date(const FieldValue& value);

// Convenience for callers that keep field values as text: the text form of what
// vb_io_get_field reads (an empty text where it would leave the value alone).
std::wstring get_text(const FieldInfo& info);

}  // namespace corvel
