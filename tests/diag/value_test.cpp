#include "diag/value.h"

#include <gtest/gtest.h>

namespace corvel {
namespace {

TEST(Value, PlainTextForms) {
    const std::pair<Value, std::wstring> cases[] = {
        {Empty{}, L""},
        {Null{}, L""},
        {std::wstring(L" ab "), L" ab "},
        {int16_t{-1}, L"-1"},
        {int16_t{0}, L"0"},
        {int32_t{123}, L"123"},
        {int32_t{-2147483647 - 1}, L"-2147483648"},
        {Date{2006, 3, 2}, L"2006-03-02"},
        {Date{100, 1, 1}, L"0100-01-01"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(text_form(value), text);
    EXPECT_TRUE(is_null(Null{}));
    EXPECT_FALSE(is_null(Empty{}));
    EXPECT_FALSE(is_null(std::wstring()));
}

}  // namespace
}  // namespace corvel
