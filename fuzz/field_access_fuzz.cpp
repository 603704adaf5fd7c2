// Field get and set on arbitrary records and descriptors: a get changes nothing, a set changes
// nothing outside its field, and writing back what was read is settled after one pass (reading
// and writing the field again leaves the record as the first pass did), as the fix relies on.
#include <algorithm>
#include <stdexcept>

#include "codepage/cp1252.h"
#include "diag/value.h"
#include "fuzz/fuzz_support.h"
#include "io/field_access.h"
#include "io/file_table.h"

using corvel::FieldInfo;
using corvel::FieldValue;
using corvel::fuzz::Input;

namespace {

int16_t pick_type(uint8_t b) {
    switch (b % 5) {
        case 0:
            return corvel::kText;
        case 1:
            return corvel::kNumeric;
        case 2:
            return corvel::kDate;
        case 3:
            return static_cast<int16_t>(b);  // any other type
        default:
            return corvel::kText;
    }
}

FieldValue pick_value(Input& input) {
    switch (input.byte() % 6) {
        case 0:
            return corvel::Empty{};
        case 1:
            return corvel::Null{};
        case 2:
            return input.int16();
        case 3:
            return static_cast<int32_t>((uint32_t(uint16_t(input.int16())) << 16) |
                                        uint16_t(input.int16()));
        case 4:
            return corvel::Date{input.int16(), input.byte(), input.byte()};
        default:
            return corvel::from_cp1252(input.until('\0'));
    }
}

std::string shown(const std::wstring& record) {
    return corvel::wide_to_utf8(record.substr(0, 64));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool no_engine = setenv("ZELIO_LIBRARY", "/nonexistent/libzelio32.so", 1) == 0;
    (void)no_engine;
    Input input(data, size);
    FieldInfo info;
    // Descriptors mostly inside the record, now and then anything at all.
    const bool wild = input.byte() % 8 == 0;
    info.offset = wild ? input.int16() : static_cast<int16_t>(uint16_t(input.int16()) % 1600);
    info.length = wild ? input.int16() : static_cast<int16_t>(uint16_t(input.int16()) % 1100);
    info.type = pick_type(input.byte());
    info.occurs = static_cast<int16_t>(input.byte() % 3);
    info.file_no = wild ? input.int16() : static_cast<int16_t>(input.byte() % 83);
    FieldValue value = pick_value(input);

    // The record as the engine hands it over: 1536 Windows-1252 bytes through the block form.
    corvel::EngineForm form{};
    const std::string bytes = input.rest();
    std::copy_n(bytes.begin(), std::min<std::size_t>(bytes.size(), ZELIO_RECORD_SIZE),
                form.begin() + ZELIO_OFF_RECORD);
    corvel::FileBlock* block = nullptr;
    try {
        block = &corvel::file_block(info.file_no);
    } catch (const std::out_of_range&) {
        bool threw = false;
        try {
            corvel::vb_io_get_field(info, value);
        } catch (const std::out_of_range&) {
            threw = true;
        }
        FUZZ_CHECK(threw, "a file number outside the table is refused");
        return 0;
    }
    corvel::from_engine_form(form, *block);
    const std::wstring before = block->record;

    FieldValue read;
    corvel::vb_io_get_field(info, read);
    FUZZ_CHECK(block->record == before, "a get changes nothing");

    corvel::vb_io_set_field(info, value);
    FUZZ_CHECK(block->record.size() == before.size(), "a set keeps the record's size");
    std::size_t first = 0;
    while (first < before.size() && block->record[first] == before[first]) ++first;
    if (first < before.size()) {
        std::size_t last = before.size() - 1;
        while (block->record[last] == before[last]) --last;
        FUZZ_CHECK(info.offset >= 0 && first >= static_cast<std::size_t>(info.offset) &&
                       last < static_cast<std::size_t>(info.offset) +
                                  static_cast<std::size_t>(info.length),
                   "a set writes only inside its field");
    }

    // Read, write back, and once more: the second pass changes nothing.
    corvel::vb_io_set_field(info, read);
    FieldValue again;
    corvel::vb_io_get_field(info, again);
    corvel::vb_io_set_field(info, again);
    const std::wstring once = block->record;
    corvel::vb_io_get_field(info, again);
    corvel::vb_io_set_field(info, again);
    FUZZ_CHECK(block->record == once, shown(once) + " / " + shown(block->record));
    return 0;
}
