// The program's lines in the engine's trace.
#include "io/engine_trace.h"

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
