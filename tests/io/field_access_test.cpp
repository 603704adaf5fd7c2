#include "io/field_access.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>

#include "io/file_table.h"
#include "tests/support/engines.h"
#include "tests/support/recording_ui.h"

namespace corvel {
namespace {

using test::RecordingUserInterface;

constexpr int16_t kFile = 6;
constexpr int16_t kAt = 10;  // every field of these tables starts here

FieldInfo field(int16_t length, int16_t type, int16_t offset = kAt) {
    return FieldInfo{offset, length, type, 1, kFile, L""};
}

std::wstring chars(std::initializer_list<int> codes) {
    std::wstring result;
    for (int code : codes) result += static_cast<wchar_t>(code);
    return result;
}

// A record of '#' characters with the given characters placed at kAt.
void place(const std::wstring& text) {
    std::wstring& record = file_block(kFile).record;
    record.assign(kRecordLength, L'#');
    record.replace(kAt, text.size(), text);
}

std::wstring stored(std::size_t length) {
    return file_block(kFile).record.substr(kAt, length);
}

std::string describe(const FieldValue& value) {
    static const char* const kinds[] = {"empty", "null", "text", "int16", "int32", "date"};
    std::string out = kinds[value.index()];
    out += " '";
    for (wchar_t c : text_form(value)) out += c < 128 ? static_cast<char>(c) : '?';
    return out + "'";
}

class FieldAccessTest : public testing::Test {
  protected:
    void SetUp() override { reset_file_table(); }
    void TearDown() override { reset_file_table(); }
    RecordingUserInterface ui_;
};

TEST_F(FieldAccessTest, ReadsTextWithoutTrailingBlanksThenWithoutNuls) {
    const std::pair<std::wstring, std::wstring> cases[] = {
        {L"ABC  ", L"ABC"},   {std::wstring(L"AB   \0\0", 7), L"AB   "},
        {L"       ", L""},    {std::wstring(L"\0A\0 B", 5), L"A B"},
        {L"  X    ", L"  X"}, {L"\u00e9t\u00e9   ", L"\u00e9t\u00e9"},
    };
    for (const auto& [text, expected] : cases) {
        place(text);
        const std::wstring before = file_block(kFile).record;
        FieldValue value = int16_t{5};
        vb_io_get_field(field(static_cast<int16_t>(text.size()), kText), value);
        EXPECT_EQ(value, FieldValue(expected)) << describe(value);
        EXPECT_EQ(file_block(kFile).record, before);
    }
}

TEST_F(FieldAccessTest, ReadsNumbers) {
    const std::pair<std::wstring, FieldValue> cases[] = {
        {L"000123", int32_t{123}},
        {L"      ", int16_t{0}},
        {L"  12  ", int32_t{12}},
        {L"    -5", int32_t{-5}},
        {L"    +7", int32_t{7}},
        {L"  12.5", int32_t{12}},  // halves to the even number
        {L"  13.5", int32_t{14}},
        {L"  2.51", int32_t{3}},
        {L"  -2.5", int32_t{-2}},
        {L"    .5", int32_t{0}},
        {L"    1.", int32_t{1}},
        {L"  0.49", int32_t{0}},
        {L"   abc", int16_t{0}},
        {L"   1 2", int16_t{0}},
        {L"    1-", int16_t{0}},
        {L"     .", int16_t{0}},
        {L"    --", int16_t{0}},
        {L"  1e5 ", int16_t{0}},
        {std::wstring(L"000\0"
                      L"12",
                      6),
         int16_t{0}},
        {L"2147483647", int32_t{2147483647}},
        {L"-2147483648", int32_t{-2147483647 - 1}},
        {L"2147483648", int16_t{0}},  // too large for 32 bits
        {L"99999999999999999999", int16_t{0}},
        {L"2147483646.5", int32_t{2147483646}},
        {L"2147483647.5", int16_t{0}},  // rounds beyond 32 bits
        {L"00000000000000000042", int32_t{42}},
    };
    for (const auto& [text, expected] : cases) {
        place(text);
        FieldValue value = std::wstring(L"unchanged");
        vb_io_get_field(field(static_cast<int16_t>(text.size()), kNumeric), value);
        EXPECT_EQ(value, expected) << describe(value) << " from " << describe(text);
    }
}

TEST_F(FieldAccessTest, ReadsDates) {
    const FieldValue none = std::wstring(L" ");
    const std::pair<std::wstring, FieldValue> cases[] = {
        {std::wstring(4, L'\0'), none},
        {chars({20, 6, 12, 31}), Date{2006, 12, 31}},
        {chars({20, 6, 2, 30}), Date{2006, 3, 2}},  // 30 February rolls over
        {chars({0, 0, 1, 1}), Date{2000, 1, 1}},    // year 0 is 2000
        {chars({0, 29, 6, 15}), Date{2029, 6, 15}},
        {chars({0, 30, 6, 15}), Date{1930, 6, 15}},
        {chars({0, 99, 12, 31}), Date{1999, 12, 31}},
        {chars({1, 0, 1, 1}), Date{100, 1, 1}},
        {chars({99, 99, 12, 31}), Date{9999, 12, 31}},
        {chars({99, 99, 12, 32}), none},             // 1 January 10000
        {chars({1, 0, 1, 0}), none},                 // 31 December 99
        {chars({20, 6, 13, 1}), Date{2007, 1, 1}},   // month 13
        {chars({20, 6, 0, 1}), Date{2005, 12, 1}},   // month 0
        {chars({20, 6, 1, 0}), Date{2005, 12, 31}},  // day 0
        {chars({20, 6, 8, 32}), Date{2006, 9, 1}},
        {chars({20, 8, 2, 29}), Date{2008, 2, 29}},
        {chars({19, 0, 2, 29}), Date{1900, 3, 1}},
        {chars({20, 6, 0, 0}), Date{2005, 11, 30}},
        {L"    ", Date{3234, 9, 1}},     // a blanked record is not an empty date
        {chars({20, 100, 1, 1}), none},  // second code 100 or more
        {chars({20, 255, 1, 1}), none},
        {chars({255, 99, 255, 255}), none},                  // far beyond the year 9999
        {std::wstring(L"\u20ac") + chars({6, 1, 1}), none},  // byte 128 gives the year 12806
        {chars({20, 6, 1, 1}) + L"XY", Date{2006, 1, 1}},    // six-character field
        {std::wstring(4, L'\0') + L"  ", none},
        {chars({0, 0, 0, 0}) + L"x", none},
    };
    for (const auto& [text, expected] : cases) {
        place(text);
        FieldValue value = int16_t{5};
        vb_io_get_field(field(static_cast<int16_t>(text.size()), kDate), value);
        EXPECT_EQ(value, expected) << describe(value);
    }
    EXPECT_EQ(unpack_date(chars({20, 6, 12})), none);  // fewer than four characters
}

TEST_F(FieldAccessTest, UnknownTypeLeavesTheValue) {
    place(L"ABC");
    FieldValue value = int32_t{77};
    vb_io_get_field(field(3, 2), value);
    EXPECT_EQ(value, FieldValue(int32_t{77}));
    const std::wstring before = file_block(kFile).record;
    vb_io_set_field(field(3, 0), std::wstring(L"XYZ"));
    EXPECT_EQ(file_block(kFile).record, before);
}

struct SetCase {
    int16_t length;
    int16_t type;
    FieldValue value;
    std::wstring expected;  // the field's characters afterwards
};

void check_sets(const std::vector<SetCase>& cases) {
    for (const SetCase& c : cases) {
        place(std::wstring(static_cast<std::size_t>(c.length), L'='));
        vb_io_set_field(field(c.length, c.type), c.value);
        const std::wstring& record = file_block(kFile).record;
        EXPECT_EQ(stored(static_cast<std::size_t>(c.length)), c.expected) << describe(c.value);
        // Nothing outside the field changes.
        EXPECT_EQ(record.size(), static_cast<std::size_t>(kRecordLength));
        EXPECT_EQ(record.substr(0, kAt), std::wstring(kAt, L'#'));
        EXPECT_EQ(record.substr(kAt + static_cast<std::size_t>(c.length)),
                  std::wstring(kRecordLength - kAt - static_cast<std::size_t>(c.length), L'#'));
    }
}

TEST_F(FieldAccessTest, WritesTexts) {
    const std::wstring long_text = L"123456789012345678901234567890ABCDEFGHIJKLMNO";
    check_sets({
        {5, kText, std::wstring(L"ABC"), L"ABC  "},
        {30, kText, long_text, long_text.substr(0, 30)},
        {30, kText, std::wstring(L"AB"), L"AB" + std::wstring(28, L' ')},
        {6, kText, int32_t{123}, L"123   "},
        {6, kText, int16_t{-1}, L"-1    "},
        {10, kText, Date{2006, 12, 31}, L"2006-12-31"},
        {4, kText, Empty{}, L"    "},
        {4, kText, Null{}, L"    "},
        {4, kText, std::wstring(L"a\0b", 3), std::wstring(L"a\0b ", 4)},
    });
}

TEST_F(FieldAccessTest, WritesNumbers) {
    check_sets({
        {6, kNumeric, int32_t{45}, L"000045"},
        {6, kNumeric, int16_t{0}, L"000000"},
        {6, kNumeric, int32_t{999999}, L"999999"},
        {10, kNumeric, int32_t{2147483647}, L"2147483647"},
        {6, kNumeric, std::wstring(L"123"), L"000123"},
        {6, kNumeric, std::wstring(L"  7 "), L"000007"},
        {6, kNumeric, std::wstring(L"12.5"), L"000012"},
        {6, kNumeric, std::wstring(L"-0"), L"000000"},
        {20, kNumeric, std::wstring(L"98765432109876543210"), L"98765432109876543210"},
        {6, kNumeric, std::wstring(L"abc"), L"abc   "},  // not a number: written as it stands
        {6, kNumeric, std::wstring(L"      "), L"      "},
        {6, kNumeric, Empty{}, L"      "},
        // Numbers the field cannot hold leave it as it was.
        {6, kNumeric, int32_t{1234567}, L"======"},
        {6, kNumeric, int32_t{-1}, L"======"},
        {6, kNumeric, int16_t{-32768}, L"======"},
        {6, kNumeric, std::wstring(L"-3"), L"======"},
        {6, kNumeric, std::wstring(L"1234567"), L"======"},
        {6, kNumeric, std::wstring(L"999999.5"), L"======"},
        {10, kNumeric, int32_t{-2147483647 - 1}, L"=========="},
    });
}

TEST_F(FieldAccessTest, WritesDates) {
    const std::wstring none(4, L'\0');
    check_sets({
        {4, kDate, Date{2006, 12, 31}, chars({20, 6, 12, 31})},
        {6, kDate, Date{2006, 12, 31}, chars({20, 6, 12, 31}) + L"  "},
        {4, kDate, Date{100, 1, 1}, chars({1, 0, 1, 1})},
        {4, kDate, Date{9999, 12, 31}, chars({99, 99, 12, 31})},
        {4, kDate, Date{2000, 1, 5}, chars({20, 0, 1, 5})},
        {4, kDate, std::wstring(L" "), none},
        {4, kDate, std::wstring(L"2006-12-31"), chars({20, 6, 12, 31})},
        {4, kDate, std::wstring(L" 2006-3-2 "), chars({20, 6, 3, 2})},
        {4, kDate, std::wstring(L"12/31/06"), chars({20, 6, 12, 31})},  // %x of the C locale
        {4, kDate, std::wstring(L"2006-02-30"), none},
        {4, kDate, std::wstring(L"2006-13-01"), none},
        {4, kDate, std::wstring(L"06-12-31"), none},
        {4, kDate, std::wstring(L"2006-12-31x"), none},
        {4, kDate, std::wstring(L"garbage"), none},
        {4, kDate, std::wstring(L""), none},
        {4, kDate, Empty{}, none},
        {4, kDate, Null{}, none},
        {4, kDate, int32_t{20061231}, none},
        {4, kDate, Date{0, 0, 0}, none},
        {4, kDate, Date{2006, 2, 29}, none},
        {4, kDate, Date{10000, 1, 1}, none},
        {4, kDate, Date{75536, 1, 1}, none},  // would wrap to a valid year in 16 bits
        // Runs of digits far beyond a part's width are refused, not added up past 32 bits.
        {4, kDate, std::wstring(L"44444444444444-1-1"), none},
        {4, kDate, std::wstring(L"2006-99999999999-1"), none},
        {4, kDate, std::wstring(L"2006-1-99999999999"), none},
    });
}

TEST_F(FieldAccessTest, FieldsAtTheEndOfTheRecordAreClipped) {
    file_block(kFile).record.assign(kRecordLength, L'#');
    const FieldInfo tail = field(10, kText, kRecordLength - 4);
    vb_io_set_field(tail, std::wstring(L"ABCDEFGHIJ"));
    EXPECT_EQ(file_block(kFile).record.size(), static_cast<std::size_t>(kRecordLength));
    EXPECT_EQ(file_block(kFile).record.substr(kRecordLength - 5), L"#ABCD");
    FieldValue value;
    vb_io_get_field(tail, value);
    EXPECT_EQ(value, FieldValue(std::wstring(L"ABCD")));

    const FieldInfo outside = field(4, kText, kRecordLength + 10);
    vb_io_set_field(outside, std::wstring(L"ZZZZ"));
    vb_io_get_field(outside, value);
    EXPECT_EQ(value, FieldValue(std::wstring()));
    EXPECT_EQ(file_block(kFile).record.find(L'Z'), std::wstring::npos);

    // At most 1024 characters are written, however long the field claims to be.
    const FieldInfo huge = field(1200, kText, 0);
    vb_io_set_field(huge, std::wstring(1200, L'L'));
    EXPECT_EQ(file_block(kFile).record.substr(0, 1024), std::wstring(1024, L'L'));
    EXPECT_EQ(file_block(kFile).record[1024], L'#');
}

TEST_F(FieldAccessTest, ValuesSurviveAReadAndAWrite) {
    struct Case {
        int16_t length;
        int16_t type;
        std::wstring before;
        std::wstring after;
    };
    const Case cases[] = {
        {6, kNumeric, L"      ", L"000000"},  // a blank number becomes zeros
        {6, kNumeric, L"000123", L"000123"},
        {4, kDate, std::wstring(4, L'\0'), std::wstring(4, L'\0')},
        {6, kDate, chars({20, 6, 2, 28}) + L"  ", chars({20, 6, 2, 28}) + L"  "},
        {4, kDate, chars({20, 6, 2, 30}), chars({20, 6, 3, 2})},
        {8, kText, L"AB  CD  ", L"AB  CD  "},
    };
    for (const Case& c : cases) {
        place(c.before);
        const FieldInfo info = field(c.length, c.type);
        FieldValue value;
        vb_io_get_field(info, value);
        vb_io_set_field(info, value);
        EXPECT_EQ(stored(static_cast<std::size_t>(c.length)), c.after) << describe(value);
        // Callers that keep the value as text get the same result.
        place(c.before);
        vb_io_set_field(info, get_text(info));
        EXPECT_EQ(stored(static_cast<std::size_t>(c.length)), c.after) << describe(value);
    }
    place(L"000123");
    EXPECT_EQ(get_text(field(6, kNumeric)), L"123");
}

TEST_F(FieldAccessTest, DatesSurvivePackAndUnpack) {
    using namespace std::chrono;
    for (sys_days day = sys_days{1999y / 12 / 1}; day <= sys_days{2001y / 3 / 1}; day += days{1}) {
        const year_month_day ymd{day};
        const Date date{int{ymd.year()}, static_cast<int>(unsigned{ymd.month()}),
                        static_cast<int>(unsigned{ymd.day()})};
        ASSERT_EQ(unpack_date(pack_date(date)), FieldValue(date)) << text_form(date);
        ASSERT_EQ(unpack_date(pack_date(text_form(date))), FieldValue(date)) << text_form(date);
    }
}

TEST_F(FieldAccessTest, UnfilledDescriptorIsReportedAndTouchesNothing) {
    test::FakeEngine fake;
    place(L"ABCDEF");
    const std::wstring before = file_block(kFile).record;
    const FieldInfo unfilled{};
    FieldValue value = int32_t{9};
    vb_io_get_field(unfilled, value);
    vb_io_set_field(unfilled, std::wstring(L"X"));
    EXPECT_EQ(value, FieldValue(int32_t{9}));
    EXPECT_EQ(file_block(kFile).record, before);
    EXPECT_EQ(file_block(0).record, std::wstring(kRecordLength, L'\0'));
    ASSERT_EQ(ui_.boxes().size(), 2u);
    for (const auto& box : ui_.boxes()) {
        EXPECT_EQ(box.prompt, L"Field infomation structure not initialised");
        EXPECT_EQ(box.style, 0);
        EXPECT_EQ(box.title, kApplicationTitle);
    }
    EXPECT_EQ(fake.texts("TRACE_Msg6"),
              std::vector<std::string>(2, "MsgBox: : Field infomation structure not initialised"));
}

TEST_F(FieldAccessTest, FilledDescriptorsAreNotReported) {
    // Only file number, length and occurrences all 0 mark an unfilled descriptor.
    check_field_info(FieldInfo{0, 5, kText, 0, 0, L""});
    check_field_info(FieldInfo{0, 0, kText, 1, 0, L""});
    check_field_info(FieldInfo{0, 0, kText, 0, 3, L""});
    check_field_info(field(4, kDate));
    EXPECT_TRUE(ui_.boxes().empty());
}

TEST_F(FieldAccessTest, FileNumberOutsideTheTableIsRefused) {
    FieldInfo info = field(4, kText);
    info.file_no = 83;
    FieldValue value;
    EXPECT_THROW(vb_io_get_field(info, value), std::out_of_range);
    EXPECT_THROW(vb_io_set_field(info, std::wstring(L"x")), std::out_of_range);
}

}  // namespace
}  // namespace corvel
