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

TEST(TraceMsg, HandsTheLineToLevelEightInWindows1252) {
    FakeEngine fake;
    TraceMsg(L"init0() Start");
    TraceMsg(L"Caf\u00e9 \u20ac \u4e2d");  // the last character has no Windows-1252 byte
    // A name in a trace line cannot split it or reach a terminal that shows the trace.
    TraceMsg(L"Fixing NEW\nLINE \x1b[2J");
    EXPECT_EQ(fake.texts("TRACE_Msg8"), (std::vector<std::string>{"init0() Start", "Caf\xe9 \x80 ?",
                                                                  "Fixing NEW^JLINE ^[[2J"}));
    EXPECT_TRUE(fake.calls("TRACE_Msg6").empty());
}

TEST(TraceMsg, WithoutAnEngineDoesNothing) {
    NoEngine none;
    ASSERT_EQ(engine(), nullptr);
    EXPECT_NO_THROW(TraceMsg(L"init0() Start"));
}

TEST(MsgBoxTrace, EchoesThroughLevelSixAndShowsTheBox) {
    struct Case {
        std::wstring prompt;
        int buttons;
        std::wstring title;
        std::string echo;
        std::wstring shown_title;
    };
    const Case cases[] = {
        {L"Field infomation structure not initialised", 0, L"",
         "MsgBox: : Field infomation structure not initialised", kApplicationTitle},
        {L"Unable to connect", 48, L"Login", "MsgBox: Login: Unable to connect", L"Login"},
        {L"", 0, L"", "MsgBox: : ", kApplicationTitle},
    };
    for (const Case& c : cases) {
        FakeEngine fake;
        RecordingUserInterface ui;
        MsgBoxTrace(c.prompt, c.buttons, c.title);
        EXPECT_EQ(fake.texts("TRACE_Msg6"), std::vector<std::string>{c.echo});
        EXPECT_TRUE(fake.calls("TRACE_Msg8").empty());
        ASSERT_EQ(ui.boxes().size(), 1u);
        EXPECT_EQ(ui.boxes()[0].prompt, c.prompt);
        EXPECT_EQ(ui.boxes()[0].style, c.buttons);
        EXPECT_EQ(ui.boxes()[0].title, c.shown_title);
    }
}

TEST(MsgBoxTrace, TracesBeforeTheBoxAppears) {
    FakeEngine fake;
    RecordingUserInterface ui;
    std::size_t trace_calls_when_shown = 0;
    ui.on_next_box([&](const test::RecordedBox&) { trace_calls_when_shown = fake.calls().size(); });
    MsgBoxTrace(L"x", 0, L"");
    EXPECT_EQ(trace_calls_when_shown, 1u);
}

TEST(MsgBoxTrace, WithoutAnEngineStillShowsTheBox) {
    NoEngine none;
    RecordingUserInterface ui;
    MsgBoxTrace(L"Unable to connect", 0, L"");
    EXPECT_EQ(ui.prompts(), std::vector<std::wstring>{L"Unable to connect"});
}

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

TEST(IsBlank, BlanksOnly) {
    const std::pair<std::wstring, bool> cases[] = {
        {L"", true},
        {L"   ", true},
        {L"\t", false},
        {L" a ", false},
        {std::wstring(1, L'\0'), false},
        {L"\u00a0", false},
        {std::wstring(1536, L' '), true},
    };
    for (const auto& [text, blank] : cases) EXPECT_EQ(IsBlank(text), blank) << text.size();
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

// The real engine writes the lines into its trace file.
TEST(TraceMsg, ReachesTheRealEnginesTraceFile) {
    test::TempDir dir;
    const auto trace_file = dir / "zelio.trc";
    setenv("ZELIO_TRACE_FILE", trace_file.c_str(), 1);
    test::RealEngine real;
    if (!real.available()) {
        unsetenv("ZELIO_TRACE_FILE");
        GTEST_SKIP() << real.why_not();
    }
    RecordingUserInterface ui;
    engine_trace_init();
    engine_trace_enable(6, 1);
    engine_trace_enable(8, 1);
    TraceMsg(L"init0() Start \u00e9");
    MsgBoxTrace(L"Unable to connect", 0, L"");
    engine_trace_stop();
    unsetenv("ZELIO_TRACE_FILE");

    std::ifstream in(trace_file, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("init0() Start \xe9"), std::string::npos) << text;
    EXPECT_NE(text.find("MsgBox: : Unable to connect"), std::string::npos) << text;
}

}  // namespace
}  // namespace corvel
