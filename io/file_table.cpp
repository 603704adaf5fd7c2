#include "io/file_table.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <stdexcept>
#include <string_view>
#include <type_traits>

#include "diag/cp1252.h"

namespace corvel {

int16_t vb_io_erc = 0;

namespace {

std::array<FileBlock, kFileCount>& file_table() {
    static std::array<FileBlock, kFileCount> table;
    return table;
}

// Slots 1 to 79; the others have no code.
constexpr const wchar_t* kFileCodes[] = {
    L"FACT", L"AO",   L"AUD",  L"BUP",  L"CAL",  L"CODE", L"CONF", L"DEPT", L"DOMV", L"DOCS",
    L"DSEQ", L"DWFL", L"FILE", L"KWTH", L"LOCN", L"MOVE", L"ORG",  L"PL",   L"PHRA", L"SACT",
    L"SEQ",  L"SNDR", L"THES", L"UID",  L"WORD", L"DB",   L"PL",   L"PL",   L"REMO", L"MATR",
    L"CENS", L"DMS",  L"EDAT", L"BOX",  L"BOXT", L"RPST", L"SPCE", L"CONT", L"BXMV", L"BUPO",
    L"BXCT", L"SERS", L"UCFG", L"CIT",  L"CIDI", L"AOLD", L"DOMO", L"FACO", L"MOVO", L"ORGO",
    L"MOV1", L"FAC1", L"KREL", L"VIT",  L"STOP", L"FILT", L"ATTS", L"VERS", L"COMP", L"AUD1",
    L"IDXM", L"RSDV", L"SLCT", L"RELD", L"LEKT", L"IDXQ", L"AIMC", L"REPS", L"REPO", L"COP1",
    L"UDB",  L"ASEC", L"SEC",  L"EXT",  L"FRZ",  L"SSEC", L"AUT",  L"NOTE", L"RULE"};
static_assert(std::size(kFileCodes) == 79);

void put_text(EngineForm& form, std::size_t offset, std::size_t size, const std::wstring& text) {
    const std::string bytes = to_cp1252(text);
    std::memcpy(form.data() + offset, bytes.data(), std::min(size, bytes.size()));
}

std::wstring get_text(const EngineForm& form, std::size_t offset, std::size_t size) {
    return from_cp1252(std::string_view(reinterpret_cast<const char*>(form.data() + offset), size));
}

template <typename Int>
void put_int(EngineForm& form, std::size_t offset, Int value) {
    using Unsigned = std::make_unsigned_t<Int>;
    const auto bits = static_cast<Unsigned>(value);
    for (std::size_t i = 0; i < sizeof(Int); ++i)
        form[offset + i] = static_cast<uint8_t>((bits >> (8 * i)) & 0xFF);
}

template <typename Int>
Int get_int(const EngineForm& form, std::size_t offset) {
    using Unsigned = std::make_unsigned_t<Int>;
    Unsigned bits = 0;
    for (std::size_t i = 0; i < sizeof(Int); ++i)
        bits = static_cast<Unsigned>(bits | (static_cast<Unsigned>(form[offset + i]) << (8 * i)));
    return static_cast<Int>(bits);
}

}  // namespace

FileBlock& file_block(int file_no) {
    if (file_no < 0 || file_no >= kFileCount)
        throw std::out_of_range("file number " + std::to_string(file_no) + " outside 0 to 82");
    return file_table()[static_cast<std::size_t>(file_no)];
}

void vb_io_init_files() {
    auto& table = file_table();
    for (int i = 1; i < kFileCount; ++i) table[i].subtype = 0;
    for (int i = 1; i <= 79; ++i) {
        std::wstring code = kFileCodes[i - 1];
        code.resize(ZELIO_FILE_CODE_SIZE, L' ');
        table[i].file_code = code;
    }
    table[28].subtype = 1;
    table[27].subtype = 2;
}

void vb_io_blank_record(int16_t file_no) {
    file_block(file_no).record.assign(kRecordLength, L' ');
}

EngineForm to_engine_form(const FileBlock& block) {
    EngineForm form{};
    put_text(form, ZELIO_OFF_FILE_CODE, ZELIO_FILE_CODE_SIZE, block.file_code);
    put_text(form, ZELIO_OFF_RECORD, ZELIO_RECORD_SIZE, block.record);
    put_int<int32_t>(form, ZELIO_OFF_ENGINE_LONG, block.engine_long);
    put_int<int16_t>(form, ZELIO_OFF_ENGINE_WORD, block.engine_word);
    put_text(form, ZELIO_OFF_ENGINE_TEXT, ZELIO_ENGINE_TEXT_SIZE, block.engine_text);
    put_int<int16_t>(form, ZELIO_OFF_CONNECTION, block.connection);
    put_int<int16_t>(form, ZELIO_OFF_ENGINE_WORD2, block.engine_word2);
    put_int<int16_t>(form, ZELIO_OFF_SUBTYPE, block.subtype);
    return form;
}

void from_engine_form(const EngineForm& form, FileBlock& block) {
    block.file_code = get_text(form, ZELIO_OFF_FILE_CODE, ZELIO_FILE_CODE_SIZE);
    block.record = get_text(form, ZELIO_OFF_RECORD, ZELIO_RECORD_SIZE);
    block.engine_long = get_int<int32_t>(form, ZELIO_OFF_ENGINE_LONG);
    block.engine_word = get_int<int16_t>(form, ZELIO_OFF_ENGINE_WORD);
    block.engine_text = get_text(form, ZELIO_OFF_ENGINE_TEXT, ZELIO_ENGINE_TEXT_SIZE);
    block.connection = get_int<int16_t>(form, ZELIO_OFF_CONNECTION);
    block.engine_word2 = get_int<int16_t>(form, ZELIO_OFF_ENGINE_WORD2);
    block.subtype = get_int<int16_t>(form, ZELIO_OFF_SUBTYPE);
}

void reset_file_table() {
    file_table().fill(FileBlock{});
    vb_io_erc = 0;
}

}  // namespace corvel
