#include "codepage/cp1252.h"

#include <gtest/gtest.h>

namespace corvel {
namespace {

TEST(Cp1252, EveryByteSurvivesARoundTrip) {
    std::string all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    const std::wstring wide = from_cp1252(all);
    ASSERT_EQ(wide.size(), 256u);
    EXPECT_EQ(to_cp1252(wide), all);
    EXPECT_EQ(wide[0x80], L'\u20ac');
    EXPECT_EQ(wide[0x9f], L'\u0178');
    EXPECT_EQ(wide[0x81], L'\u0081');
    EXPECT_EQ(wide[0xe9], L'\u00e9');
    EXPECT_EQ(wide[0], L'\0');
}

TEST(Cp1252, CharactersOutsideTheCodePageBecomeQuestionMarks) {
    EXPECT_EQ(to_cp1252(L"a\u4e2d\u0100b"), "a??b");
    EXPECT_EQ(utf8_to_cp1252("caf\xc3\xa9 \xe2\x82\xac \xe4\xb8\xad \xff"), "caf\xe9 \x80 ? ?");
    EXPECT_EQ(cp1252_to_utf8("caf\xe9 \x80"), "caf\xc3\xa9 \xe2\x82\xac");
    EXPECT_EQ(wide_to_utf8(utf8_to_wide("\xc3\xa9\xe2\x82\xac")), "\xc3\xa9\xe2\x82\xac");
}

}  // namespace
}  // namespace corvel
