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
void vb_io_get_field(const FieldInfo& info, FieldValue& value);
// Writes value, converted by the field's type, into the field; nothing else in the buffer changes.
void vb_io_set_field(const FieldInfo& info, const FieldValue& value);

// Four stored date characters to a value (a Date, or the text " " for no date) and back.
FieldValue unpack_date(const std::wstring& chars);
std::wstring pack_date(const FieldValue& value);

// Convenience for callers that keep field values as text.
std::wstring get_text(const FieldInfo& info);

}  // namespace corvel
