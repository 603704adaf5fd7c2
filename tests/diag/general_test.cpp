#include "diag/general.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "io/engine.h"
#include "tests/support/engines.h"
#include "tests/support/recording_ui.h"
#include "tests/support/temp_dir.h"

namespace corvel {
namespace {

using test::FakeEngine;
using test::NoEngine;
using test::RecordingPointerWindow;
using test::RecordingUserInterface;

TEST(MsgBox, ShowsWithoutTracing) {
    FakeEngine fake;
    RecordingUserInterface ui;
    MsgBox(L"Invalid password", 48);
    MsgBox(L"Done", 0, L"Fix");
    EXPECT_TRUE(fake.calls().empty());
    ASSERT_EQ(ui.boxes().size(), 2u);
    EXPECT_EQ(ui.boxes()[0].style, 48);
    EXPECT_EQ(ui.boxes()[0].title, kApplicationTitle);
    EXPECT_EQ(ui.boxes()[1].title, L"Fix");
}

TEST(SameText, ComparesTextFormsWithoutTrailingBlanksOrCase) {
    struct Case {
        Value a;
        Value b;
        bool same;
    };
    const Case cases[] = {
        {std::wstring(L"9 "), std::wstring(L"9"), true},
        {std::wstring(L" 9"), std::wstring(L"9"), false},
        {std::wstring(L"abc"), std::wstring(L"ABC"), true},
        {int16_t{9}, std::wstring(L"9"), true},
        {int32_t{500}, std::wstring(L"500   "), true},
        {int16_t{-1}, int32_t{-1}, true},
        {int16_t{9}, std::wstring(L"09"), false},
        {Null{}, std::wstring(L""), false},
        {std::wstring(L""), Null{}, false},
        {Null{}, Null{}, false},
        {Empty{}, std::wstring(L"   "), true},
        {Date{2006, 12, 31}, std::wstring(L"2006-12-31"), true},
        {std::wstring(L"\u00e9t\u00e9"), std::wstring(L"\u00c9T\u00c9"), true},
        {std::wstring(L"S\t"), std::wstring(L"S"), false},
        {std::wstring(L"500A"), std::wstring(L"500a  "), true},
        {std::wstring(L"STANDARD"), std::wstring(L"STANDARDS"), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SameText(c.a, c.b), c.same) << text_form(c.a) << L" / " << text_form(c.b);
        EXPECT_EQ(SameText(c.b, c.a), c.same) << "reversed";
    }
}

TEST(StripNulls, RemovesEveryNulInPlace) {
    const std::pair<std::wstring, std::wstring> cases[] = {
        {std::wstring(5, L'\0'), L""},
        {L"ABC", L"ABC"},
        {std::wstring(L"\0A\0B\0\0C\0", 8), L"ABC"},
        {std::wstring(L"AB   \0\0", 7), L"AB   "},
        {L"", L""},
    };
    for (auto [text, expected] : cases) {
        StripNulls(text);
        EXPECT_EQ(text, expected);
    }
}

TEST(ResetPointer, SetsTheWindowsOwnPointerOnly) {
    RecordingUserInterface ui;
    RecordingPointerWindow window;
    ResetPointer(window);
    EXPECT_EQ(window.default_pointer_calls, 1);
    EXPECT_TRUE(ui.pointer_changes().empty());
}

TEST(TextHelpers, TrimAndUpperCase) {
    EXPECT_EQ(trim_right(L"  a b  "), L"  a b");
    EXPECT_EQ(trim_right(L"   "), L"");
    EXPECT_EQ(trim_right(std::wstring(L"a\0 ", 3)), std::wstring(L"a\0", 2));
    EXPECT_EQ(trim(L"  a b  "), L"a b");
    EXPECT_EQ(trim(L"   "), L"");
    EXPECT_EQ(trim(L"\tx\t"), L"\tx\t");
    EXPECT_EQ(to_upper(L"admin 9z"), L"ADMIN 9Z");
    // Every lower-case letter of Windows-1252 with a single upper-case letter in it.
    EXPECT_EQ(to_upper(L"\u00e0\u00e9\u00f6\u00fe\u00ff\u0161\u0153\u017e"),
              L"\u00c0\u00c9\u00d6\u00de\u0178\u0160\u0152\u017d");
    EXPECT_EQ(to_upper(L"\u00df\u00b5\u00f7"), L"\u00df\u00b5\u00f7");
}

// Texts from data shown on a terminal or in a log: control characters in caret notation, every
// other character as it is.
TEST(TextHelpers, ControlCharactersAreMadeVisible) {
    const struct {
        std::wstring text, shown;
    } cases[] = {
        {L"LEGAL", L"LEGAL"},
        {L"Caf\u00e9 \u20ac \u4e00 dbs\\legal ^x", L"Caf\u00e9 \u20ac \u4e00 dbs\\legal ^x"},
        {L"E\x1b[2JX", L"E^[[2JX"},
        {L"NEW\nLINE\r\t", L"NEW^JLINE^M^I"},
        {std::wstring(L"a\0b", 3), L"a^@b"},
        {L"\x7f\x1f", L"^?^_"},
        {L"\u009b31m\u0085\u0080\u009f\u00a0", L"M-^[31mM-^EM-^@M-^_\u00a0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(visible(c.text), c.shown);
        std::wstring appended = L">";
        append_visible(appended, c.text);
        EXPECT_EQ(appended, L">" + c.shown);
    }
    EXPECT_EQ(visible_utf8("E\x1b]0;X\x07 \xc3\xa9\xc2\x9b"), "E^[]0;X^G \xc3\xa9M-^[");
}

}  // namespace
}  // namespace corvel
