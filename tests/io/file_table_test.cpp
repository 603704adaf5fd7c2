#include "io/file_table.h"

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <string>

#include "codepage/cp1252.h"

namespace corvel {
namespace {

std::string bytes_at(const EngineForm& form, std::size_t offset, std::size_t size) {
    return std::string(reinterpret_cast<const char*>(form.data() + offset), size);
}

class FileTableTest : public testing::Test {
  protected:
    void SetUp() override { reset_file_table(); }
    void TearDown() override { reset_file_table(); }
};

TEST_F(FileTableTest, AtStartEveryBlockIsZero) {
    for (int file_no = 0; file_no < kFileCount; ++file_no) {
        const EngineForm form = to_engine_form(file_block(file_no));
        EXPECT_EQ(form, EngineForm{}) << file_no;
    }
}

TEST_F(FileTableTest, InitFilesSetsCodesAndSubtypesAsTheEngineSeesThem) {
    vb_io_init_files();
    struct Case {
        int file_no;
        std::string code;
        int16_t subtype;
    };
    const std::string no_code(4, '\0');
    const Case cases[] = {
        {0, no_code, 0}, {1, "FACT", 0},   {2, "AO  ", 0},   {3, "AUD ", 0},
        {6, "CODE", 0},  {18, "PL  ", 0},  {27, "PL  ", 2},  {28, "PL  ", 1},
        {24, "UID ", 0}, {26, "DB  ", 0},  {30, "MATR", 0},  {71, "UDB ", 0},
        {79, "RULE", 0}, {80, no_code, 0}, {81, no_code, 0}, {82, no_code, 0},
    };
    for (const Case& c : cases) {
        const EngineForm form = to_engine_form(file_block(c.file_no));
        EXPECT_EQ(bytes_at(form, ZELIO_OFF_FILE_CODE, 4), c.code) << c.file_no;
        EXPECT_EQ(bytes_at(form, ZELIO_OFF_SUBTYPE, 2),
                  std::string({static_cast<char>(c.subtype), '\0'}))
            << c.file_no;
    }
    int coded = 0;
    for (int file_no = 0; file_no < kFileCount; ++file_no) {
        const FileBlock& block = file_block(file_no);
        ASSERT_EQ(block.file_code.size(), 4u);
        if (block.file_code != std::wstring(4, L'\0')) {
            ++coded;
            EXPECT_NE(block.file_code[0], L' ') << file_no;
            EXPECT_EQ(block.file_code.find(L'\0'), std::wstring::npos) << file_no;
        }
        if (file_no != 27 && file_no != 28) {
            EXPECT_EQ(block.subtype, 0) << file_no;
        }
        EXPECT_EQ(block.connection, 0);
    }
    EXPECT_EQ(coded, 79);
}

TEST_F(FileTableTest, BlankRecordIsBlanksThroughout) {
    file_block(6).record[100] = L'x';
    vb_io_blank_record(6);
    EXPECT_EQ(file_block(6).record, std::wstring(kRecordLength, L' '));
    EXPECT_EQ(file_block(7).record, std::wstring(kRecordLength, L'\0'));
}

TEST_F(FileTableTest, FileNumbersOutsideTheTableAreRefused) {
    for (int file_no : {-1, 83, 1000, -32768}) {
        EXPECT_THROW(file_block(file_no), std::out_of_range) << file_no;
        EXPECT_THROW(vb_io_blank_record(static_cast<int16_t>(file_no)), std::out_of_range);
    }
    EXPECT_NO_THROW(file_block(0));
    EXPECT_NO_THROW(file_block(82));
}

TEST_F(FileTableTest, EngineFormPlacesEveryMember) {
    FileBlock block;
    block.file_code = L"\u00c9\u20acZ ";
    block.record = std::wstring(kRecordLength, L'r');
    block.record[0] = L'\u00e9';
    block.record[kRecordLength - 1] = L'\u4e2d';  // no Windows-1252 byte: '?'
    block.open_id = -2;
    block.engine_word = 0x1234;
    block.engine_text = std::wstring(200, L't');
    block.connection = 7;
    block.check = -32768;
    block.subtype = 2;
    const EngineForm form = to_engine_form(block);
    EXPECT_EQ(bytes_at(form, 0, 4), "\xc9\x80Z ");
    EXPECT_EQ(bytes_at(form, 4, 1), "\xe9");
    EXPECT_EQ(bytes_at(form, 5, 1534), std::string(1534, 'r'));
    EXPECT_EQ(bytes_at(form, 1539, 1), "?");
    EXPECT_EQ(bytes_at(form, 1540, 4), "\xfe\xff\xff\xff");
    EXPECT_EQ(bytes_at(form, 1544, 2), "\x34\x12");
    EXPECT_EQ(bytes_at(form, 1546, 200), std::string(200, 't'));
    EXPECT_EQ(bytes_at(form, 1746, 2), std::string("\x07\x00", 2));
    EXPECT_EQ(bytes_at(form, 1748, 2), std::string("\x00\x80", 2));
    EXPECT_EQ(bytes_at(form, 1750, 2), std::string("\x02\x00", 2));
}

TEST_F(FileTableTest, EngineFormComesBackWhole) {
    EngineForm form;
    for (std::size_t i = 0; i < form.size(); ++i) form[i] = static_cast<uint8_t>(i * 7 + 1);
    FileBlock block;
    from_engine_form(form, block);
    EXPECT_EQ(block.file_code.size(), 4u);
    EXPECT_EQ(block.record.size(), static_cast<std::size_t>(kRecordLength));
    EXPECT_EQ(block.engine_text.size(), 200u);
    EXPECT_EQ(to_engine_form(block), form);
    // Bytes 0x80 to 0x9F and NUL come back as characters, not lost.
    form[0] = 0x80;
    form[1] = 0x00;
    from_engine_form(form, block);
    EXPECT_EQ(block.file_code.substr(0, 2), std::wstring(L"\u20ac\0", 2));
}

// The block conversion has its own fast paths; the codec is the definition it must agree with,
// at every chunk boundary, for the bytes 0x80 to 0x9F and for characters it cannot hold.
TEST_F(FileTableTest, EngineFormAgreesWithTheCodecForAnyText) {
    std::mt19937 random(1752);
    const wchar_t kAwkward[] = {L'\0',
                                L' ',
                                L'A',
                                L'\x7f',
                                L'\x80',
                                L'\x81',
                                L'\x9f',
                                L'\xa0',
                                L'\xff',
                                L'\u0100',
                                L'\u20ac',
                                L'\u2122',
                                L'\u0178',
                                L'\uffff',
                                static_cast<wchar_t>(-1),
                                static_cast<wchar_t>(0x10FFFF),
                                static_cast<wchar_t>(0x10041),  // 'A' in its low bits
                                static_cast<wchar_t>(0x7FFF0041)};
    // Both widths of the fast paths where the processor has AVX2; SSE2 alone elsewhere.
    for (const bool wide : {false, true}) {
        SCOPED_TRACE(wide ? "AVX2" : "SSE2");
        use_wide_block_conversion(wide);
        for (int round = 0; round < 200; ++round) {
            FileBlock block;
            for (wchar_t& c : block.record) {
                // Mostly plain text, so that long runs take the fast path and break off anywhere.
                const unsigned pick = random() % 64;
                c = pick < 8 ? kAwkward[random() % std::size(kAwkward)]
                             : static_cast<wchar_t>(L'a' + random() % 26);
            }
            const EngineForm form = to_engine_form(block);
            ASSERT_EQ(bytes_at(form, 4, kRecordLength), to_cp1252(block.record))
                << "round " << round;

            EngineForm bytes;
            for (uint8_t& b : bytes) b = random() % 3 == 0 ? 0x80 + random() % 32 : random() % 256;
            FileBlock back;
            from_engine_form(bytes, back);
            ASSERT_EQ(back.record, from_cp1252(bytes_at(bytes, 4, kRecordLength)))
                << "round " << round;
            // Mostly bytes that are their own character, with one of 0x80 to 0x9F now and then.
            for (uint8_t& b : bytes) {
                b = random() % 64 == 0 ? 0x80 + random() % 32
                                       : (random() % 2 ? random() % 128 : 0xA0 + random() % 96);
            }
            from_engine_form(bytes, back);
            ASSERT_EQ(back.record, from_cp1252(bytes_at(bytes, 4, kRecordLength)))
                << "round " << round;
        }
    }
    use_wide_block_conversion(true);
}

TEST_F(FileTableTest, ShortMembersAreZeroFilledAndLongOnesCut) {
    FileBlock block;
    block.file_code = L"AO";
    block.record = L"KEY";
    block.engine_text = std::wstring(300, L'x');
    const EngineForm form = to_engine_form(block);
    EXPECT_EQ(bytes_at(form, 0, 4), std::string("AO\0\0", 4));
    EXPECT_EQ(bytes_at(form, 4, 4), std::string("KEY\0", 4));
    EXPECT_EQ(bytes_at(form, 1546, 200), std::string(200, 'x'));
    EXPECT_EQ(bytes_at(form, 1746, 2), std::string(2, '\0'));
}

TEST_F(FileTableTest, ResetPutsEverythingBack) {
    vb_io_init_files();
    vb_io_blank_record(6);
    file_block(6).connection = 3;
    vb_io_erc = 23;
    reset_file_table();
    EXPECT_EQ(vb_io_erc, 0);
    EXPECT_EQ(to_engine_form(file_block(6)), EngineForm{});
}

}  // namespace
}  // namespace corvel
