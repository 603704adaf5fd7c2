// The command line and the trace start, seen through the trace switches and the lines and calls
// that reach the engine (a scripted engine records them).
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/state.h"
#include "tests/support/engines.h"

namespace corvel {
namespace {

using test::FakeEngine;

struct SwitchCase {
    const wchar_t* line;
    bool on;
    const char* levels;  // '1' per level 0 to 8 that is on
    bool engine_io;
    const wchar_t* traced;  // the command line as the first trace line shows it
};

std::string levels_of(const TraceSwitchSet& switches) {
    std::string text;
    for (bool level : switches.Level) text += level ? '1' : '0';
    return text;
}

class CommandLineTest : public testing::Test {
  protected:
    void SetUp() override { reset_app_state(); }
    void TearDown() override { set_command_line(L""); }
    FakeEngine fake_;
};

TEST_F(CommandLineTest, SwitchesAndTraceLines) {
    const SwitchCase cases[] = {
        {L"", false, "000000000", false, L""},
        {L"/T", true, "111111111", true, L"/T"},
        {L"/t1", true, "010000000", false, L"/t1"},
        {L"/TRACE", true, "000000011", false, L"/TRACE"},
        {L"/T9", true, "000000000", false, L"/T9"},
        {L"/T1 /T2", true, "001000000", false, L"/T1 /T2"},
        {L"/T1  /T2", true, "001000000", false, L"/T1  /T2"},
        {L"/T/D", true, "111111111", true, L"/T"},
        {L"/T1 /d", true, "010000000", false, L"/T1 /d"},
        {L"/X0 /X1", false, "000000000", false, L"/X0 /X1"},
        {L"/T0123456CAI", true, "111111111", true, L"/T0123456CAI"},
        {L"/TIA1 ", true, "010000001", true, L"/TIA1 "},
        {L"/T3 /D", true, "000100000", false, L"/T3"},
        {L"/T3    /D", true, "000100000", false, L"/T3"},
        // The trace shows a control character of the command line visibly.
        {L"/T\t1", true, "010000000", false, L"/T^I1"},
    };
    for (const SwitchCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "command line \"" << c.line << '"');
        fake_.reset();
        TraceSwitches = TraceSwitchSet{};
        TraceSwitches.Level.fill(true);  // whatever came before must not show through
        set_command_line(c.line);
        GetCmdLineArgs();
        EXPECT_EQ(TraceSwitches.On, c.on);
        if (c.on) {
            EXPECT_EQ(levels_of(TraceSwitches), c.levels);
            EXPECT_EQ(TraceSwitches.EngineIo, c.engine_io);
        }
        const std::vector<std::string> expected{
            "GetCmdLineArgs Start: " + std::string(c.traced, c.traced + std::wcslen(c.traced)),
            "GetCmdLineArgs Exit"};
        EXPECT_EQ(fake_.texts("TRACE_Msg8"), expected);
    }
}

TEST_F(CommandLineTest, GetNextArgSplitsAtTheFirstBlank) {
    struct Case {
        std::wstring rest;
        bool more;
        std::wstring token;
        std::wstring rest_after;
    };
    const Case cases[] = {
        {L"", false, L"", L""},
        {L"/T1", false, L"/T1", L"/T1"},
        {L"/T1 /T2", true, L"/T1", L"/T2"},
        {L"/T1  /T2", true, L"/T1", L" /T2"},
        {L" /T2", true, L"", L"/T2"},
        {L"/T1 ", true, L"/T1", L""},
        {L"/T1\t/T2", false, L"/T1\t/T2", L"/T1\t/T2"},
    };
    for (const Case& c : cases) {
        std::wstring rest = c.rest;
        std::wstring token = L"old";
        EXPECT_EQ(GetNextArg(rest, token), c.more) << c.rest;
        EXPECT_EQ(token, c.token) << c.rest;
        EXPECT_EQ(rest, c.rest_after) << c.rest;
    }
}

TEST_F(CommandLineTest, JoinsTheArgumentsAfterTheProgramNameWithSingleBlanks) {
    const char* none[] = {"corvelmender"};
    EXPECT_EQ(join_arguments(1, none), L"");
    const char* some[] = {"corvelmender", "/T1", "", "/X", "d\xc3\xa9j\xc3\xa0"};
    EXPECT_EQ(join_arguments(5, some), L"/T1  /X d\u00e9j\u00e0");
}

TEST_F(CommandLineTest, StartTraceEnablesEachLevelAndTheEngineIoTrace) {
    set_command_line(L"/T1C");
    GetCmdLineArgs();
    fake_.reset();
    start_trace();

    const std::vector<std::string> entries = fake_.entries();
    const std::vector<std::string> expected_entries{
        "TRACE_Init",   "TRACE_Msg8",   "TRACE_Enable", "TRACE_Msg8",   "TRACE_Enable",
        "TRACE_Enable", "TRACE_Enable", "TRACE_Enable", "TRACE_Enable", "TRACE_Enable",
        "TRACE_Enable", "TRACE_Enable", "TRACE_Msg8",   "io_setTrace"};
    EXPECT_EQ(entries, expected_entries);
    const std::vector<std::string> lines{"TRACE_Enable 00 := 0", "TRACE_Enable 1 := -1",
                                         "Before vb_io_setTrace"};
    EXPECT_EQ(fake_.texts("TRACE_Msg8"), lines);

    const auto enables = fake_.calls("TRACE_Enable");
    ASSERT_EQ(enables.size(), 9u);
    for (int level = 0; level <= 8; ++level) {
        EXPECT_EQ(enables[level].args[0], level);
        EXPECT_EQ(enables[level].args[1], level == 1 || level == 7 ? -1 : 0) << "level " << level;
    }
    const auto set_trace = fake_.calls("io_setTrace");
    ASSERT_EQ(set_trace.size(), 1u);
    EXPECT_EQ(set_trace[0].args[0], 0);

    fake_.reset();
    set_command_line(L"/T");
    GetCmdLineArgs();
    start_trace();
    EXPECT_EQ(fake_.calls("io_setTrace").at(0).args[0], -1);
    for (const auto& call : fake_.calls("TRACE_Enable")) EXPECT_EQ(call.args[1], -1);
}

}  // namespace
}  // namespace corvel
