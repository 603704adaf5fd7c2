// The whole program in a process of its own on the offscreen platform: start, log in, tick two of
// three databases, Start Fix, Exit; then the records, the fix log, the exit status and the
// orderly shutdown in the engine's trace. Then the program itself, on a virtual X server with
// real key presses, and without any display.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "app/exit_status.h"
#include "tests/fix/fix_fixture.h"
#include "tests/support/installation.h"
#include "tests/support/process.h"

namespace corvel {
namespace {

using test::code_record;
using test::CodeFields;
using test::in_order;
using test::lines_of;

std::string qualifying(const std::string& code) {
    CodeFields f;
    f.code = code;
    f.description = "Kept " + code;
    f.security = "000321";
    f.extra = {{337, "0007"}, {341, "0010"}, {600, "BEHIND"}};
    return code_record(f);
}

std::string fixed(const std::string& code) {
    CodeFields f;
    f.code = code;
    f.description = "Kept " + code;
    f.security = "000321";
    return code_record(f);
}

std::string other(const std::string& code) {
    CodeFields f;
    f.kind = "A";
    f.code = code;
    f.extra = {{337, "0007"}};
    return code_record(f);
}

class WholeProgramTest : public testing::Test {
  protected:
    void SetUp() override {
        for (const char* program : {"libzelio32.so", "zelio", "whole_program_driver"}) {
            if (!std::filesystem::exists(test::bin_path(program)))
                GTEST_SKIP() << program << " is not built";
        }
        installation_.add_user("ADMIN", "secret")
            .add_database("ALPHA", "alpha", "alp")
            .add_records("alpha", "alp", "CODE", {qualifying("A1"), other("A2")})
            .add_database("BETA", "beta", "bet")
            .add_records("beta", "bet", "CODE", {qualifying("B1")})
            .add_database("GAMMA", "gamma", "gam")
            .add_records("gamma", "gam", "CODE", {qualifying("G1"), qualifying("G2")})
            .build();
    }

    static std::filesystem::path driver() { return test::bin_path("whole_program_driver"); }

    std::vector<std::string> codes(const char* directory, const char* prefix) const {
        return test::stored_records(installation_.data_root() / directory, prefix, "CODE");
    }

    test::Installation installation_;
};

TEST_F(WholeProgramTest, LogInFixTwoOfThreeAndExit) {
    const auto log = installation_.root() / "fix.log";
    const auto beta_before = codes("beta", "bet");
    const std::time_t from = std::time(nullptr);
    const test::ProcessResult result =
        test::run_process({driver().string(), "/T"}, installation_.environment(),
                          "ADMIN\nsecret\nALPHA GAMMA\n" + log.string() + "\n");
    const auto times = test::log_times(from, std::time(nullptr));
    ASSERT_EQ(result.exit_code, kExitOk) << result.out << result.err;

    EXPECT_EQ(lines_of(result.out),
              (std::vector<std::string>{
                  "db STANDARD", "db ALPHA", "db BETA", "db GAMMA",
                  "box|0|Corvel Mender |Retention fix of Databases has completed ", "exit"}))
        << result.out << result.err;

    EXPECT_EQ(codes("alpha", "alp"), (std::vector<std::string>{other("A2"), fixed("A1")}));
    EXPECT_EQ(codes("beta", "bet"), beta_before);
    EXPECT_EQ(codes("gamma", "gam"), (std::vector<std::string>{fixed("G1"), fixed("G2")}));

    EXPECT_TRUE(test::matches_with_times(test::file_bytes(log),
                                         test::log_header() +
                                             "\tFixing ALPHA Database\r\n"
                                             "\t\tFixing A1 retention code\r\n"
                                             "\tFix of ALPHA completed at {T}\r\n\r\n"
                                             "\tFixing GAMMA Database\r\n"
                                             "\t\tFixing G1 retention code\r\n"
                                             "\t\tFixing G2 retention code\r\n"
                                             "\tFix of GAMMA completed at {T}\r\n\r\n",
                                         times))
        << test::file_bytes(log);

    const std::vector<std::string> trace = installation_.trace_texts(8);
    EXPECT_TRUE(in_order(trace, {"init0() Start", "init0() End", "LOGIN Load Start",
                                 "open_files1 end", "terminate Start", "Before vb_io_disconnect",
                                 "Terminating DORKBTN module ---------------------"}))
        << installation_.trace();
    ASSERT_FALSE(trace.empty());
    EXPECT_EQ(trace.back(), "Terminating DORKBTN module ---------------------");
}

TEST_F(WholeProgramTest, ADatabaseLeftUnfixedIsNamedAndTheExitStatusSaysSo) {
    const auto log = installation_.root() / "fix.log";
    const auto alpha_before = codes("alpha", "alp");
    installation_.remove_file("alpha", "alp", "CODE");
    const test::ProcessResult result =
        test::run_process({driver().string(), "/T"}, installation_.environment(),
                          "ADMIN\nsecret\nALPHA BETA\n" + log.string() + "\n");
    EXPECT_EQ(result.exit_code, kExitNotAllFixed) << result.out << result.err;
    EXPECT_TRUE(in_order(lines_of(result.out),
                         {"box|2|Corvel Mender |Retention fix of Databases has completed ",
                          "This database was not fixed: ALPHA", "ticked ALPHA", "exit"}))
        << result.out << result.err;
    EXPECT_EQ(codes("beta", "bet")[0], fixed("B1"));
}

bool on_path(const char* program) {
    const std::string command = std::string("command -v ") + program + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// The program as a user starts it, on a virtual X server; xdotool types and presses keys as the
// X server's own input. The user logs in, ticks the first two databases with the space bar, moves
// the focus from the list to Exit with Tab and presses Enter.
TEST_F(WholeProgramTest, EnterOnExitEndsTheProgramWithoutAFix) {
    const auto program = test::bin_path("corvelmender");
    if (!std::filesystem::exists(program)) GTEST_SKIP() << "corvelmender is not built";
    for (const char* tool : {"xvfb-run", "xdotool", "xauth"}) {
        if (!on_path(tool)) GTEST_SKIP() << tool << " is not installed (scripts/install-deps)";
    }
    const auto alpha_before = codes("alpha", "alp");
    const std::string script = R"(
program="$1"
"$program" /T & pid=$!
# A window of the program that is shown, and its height: the login is short, DBSelect is tall.
window_taller_than() {
  for _ in $(seq 1 150); do
    for id in $(xdotool search --onlyvisible --name '^Corvel Mender$' 2>/dev/null); do
      h=$(xdotool getwindowgeometry --shell "$id" | sed -n 's/^HEIGHT=//p')
      if [ "${h:-0}" -gt "$1" ]; then echo "$id"; return 0; fi
    done
    sleep 0.1
  done
  return 1
}
login=$(window_taller_than 0) || { echo "no login window"; kill $pid; exit 90; }
xdotool windowfocus --sync "$login"
xdotool type --delay 30 ADMIN
xdotool key Tab
xdotool type --delay 30 secret
xdotool key Return
select=$(window_taller_than 200) || { echo "no selection window"; kill $pid; exit 91; }
xdotool windowfocus --sync "$select"
sleep 0.3
# Into the list (on a line's text, right of its check box), then tick STANDARD and ALPHA.
xdotool mousemove --window "$select" 70 100 click 1
xdotool key Home space Down space
xdotool key Tab Tab
sleep 0.3
xdotool key Return
for _ in $(seq 1 100); do
  kill -0 $pid 2>/dev/null || break
  sleep 0.1
done
if kill -0 $pid 2>/dev/null; then echo "still running"; kill $pid; wait $pid; exit 92; fi
wait $pid
)";
    auto env = installation_.environment();
    env["QT_QPA_PLATFORM"] = std::nullopt;
    const test::ProcessResult result =
        test::run_process({"/usr/bin/env", "xvfb-run", "-a", "-s", "-screen 0 1024x768x24", "bash",
                           "-c", script, "bash", program.string()},
                          env);
    EXPECT_EQ(result.exit_code, kExitOk) << result.out << result.err;
    EXPECT_EQ(codes("alpha", "alp"), alpha_before);
    const std::vector<std::string> trace = installation_.trace_texts(8);
    EXPECT_TRUE(in_order(trace, {"open_files1 end", "terminate Start"}))
        << installation_.trace() << result.out << result.err;
}

TEST_F(WholeProgramTest, WithoutADisplayTheWindowsPointToTheBatch) {
    const auto program = test::bin_path("corvelmender");
    if (!std::filesystem::exists(program)) GTEST_SKIP() << "corvelmender is not built";
    auto env = installation_.environment();
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        env[name] = std::nullopt;

    const test::ProcessResult windows = test::run_process({program.string()}, env);
    EXPECT_EQ(windows.exit_code, kExitNoEngine) << windows.err;
    EXPECT_EQ(lines_of(windows.err).size(), 1u) << windows.err;
    EXPECT_NE(windows.err.find("--batch"), std::string::npos) << windows.err;

    // Every platform failure ends the same way, with that one line alone, not an abort: a
    // display that is named but cannot be reached, the framebuffer platform without a
    // framebuffer, a platform that does not exist.
    const struct {
        const char* variable;
        std::string value;
    } failures[] = {
        {"DISPLAY", ":987"},
        {"QT_QPA_PLATFORM", "linuxfb:fb=" + (installation_.root() / "no-fb0").string()},
        {"QT_QPA_PLATFORM", "nosuchplatform"},
    };
    for (const auto& failure : failures) {
        SCOPED_TRACE(failure.value);
        auto failing = env;
        failing[failure.variable] = failure.value;
        const test::ProcessResult result = test::run_process({program.string()}, failing);
        EXPECT_EQ(result.exit_code, kExitNoEngine) << result.err;
        ASSERT_EQ(lines_of(result.err).size(), 1u) << result.err;
        EXPECT_EQ(result.err.rfind("corvelmender: no display", 0), 0u) << result.err;
        EXPECT_NE(result.err.find("--batch"), std::string::npos) << result.err;
    }

    // A batch option without --batch is a usage error, with or without a display.
    env["QT_QPA_PLATFORM"] = "offscreen";
    for (const char* option : {"--list", "--user=ADMIN", "--dry-run"}) {
        const test::ProcessResult usage = test::run_process({program.string(), option}, env);
        EXPECT_EQ(usage.exit_code, kExitUsage) << option << usage.err;
        EXPECT_NE(usage.err.find("--batch"), std::string::npos) << usage.err;
        EXPECT_NE(usage.err.find("usage:"), std::string::npos) << usage.err;
    }
}

}  // namespace
}  // namespace corvel
