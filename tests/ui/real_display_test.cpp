// The program as a user meets it: on a virtual X server with a window manager (openbox), typed
// into and clicked with xdotool through the X server's own input, while a walk of a database
// large enough to take seconds is under way. Exit and the close box during a run: what the user
// sees at once, which databases are fixed, where the progress window stands.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <sstream>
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

// Enough records that a walk lasts a few seconds: the click lands inside it every time.
constexpr int kRecords = 40000;

std::string qualifying(const std::string& code) {
    CodeFields f;
    f.code = code;
    f.extra = {{337, "0007"}, {341, "0010"}};
    return code_record(f);
}

std::vector<std::string> records(const std::string& letter) {
    std::vector<std::string> all;
    all.reserve(kRecords);
    for (int i = 0; i < kRecords; ++i) {
        const std::string n = std::to_string(100000 + i);
        all.push_back(qualifying(letter + n));
    }
    return all;
}

bool on_path(const char* program) {
    const std::string command = std::string("command -v ") + program + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// One session: openbox, the program, the login, the ticks (rows of the list, STANDARD is row 0),
// the log path, Start Fix; once STOP_IN's walk is under way, the stop (a click on Exit, or the
// window manager's close of the window, as its close box does); then the end box answered with
// Enter and a click on Exit. Prints key=value lines for the test.
const char kSession[] = R"SH(
set -u
program="$1"
SHOTS="${SHOTS:-}"
picture() { [ -n "$SHOTS" ] && mkdir -p "$SHOTS" && import -window root "$SHOTS/$1.png" 2>/dev/null; true; }
openbox >/dev/null 2>&1 & wm=$!
for _ in $(seq 1 100); do xdotool get_num_desktops >/dev/null 2>&1 && break; sleep 0.05; done
"$program" /T >"$OUT" 2>&1 & pid=$!
finish() { kill $pid 2>/dev/null; kill $wm 2>/dev/null; exit "$1"; }
now_ms() { echo $(( $(date +%s%N) / 1000000 )); }
# A shown window of that title taller than $2 (the login is short, DBSelect tall), shorter than $3.
window_sized() {
  for _ in $(seq 1 300); do
    for id in $(xdotool search --onlyvisible --name "$1" 2>/dev/null); do
      h=$(xdotool getwindowgeometry --shell "$id" | sed -n 's/^HEIGHT=//p')
      if [ "${h:-0}" -gt "$2" ] && [ "${h:-0}" -lt "$3" ]; then echo "$id"; return 0; fi
    done
    sleep 0.1
  done
  return 1
}
login=$(window_sized '^Corvel Mender$' 0 1000) || { echo "fault=no login window"; finish 90; }
xdotool windowactivate --sync "$login"
picture 1-login
xdotool type --delay 20 ADMIN
xdotool key Tab
xdotool type --delay 20 secret
xdotool key Return
select=$(window_sized '^Corvel Mender$' 200 1000) || { echo "fault=no selection window"; finish 91; }
xdotool windowactivate --sync "$select"
sleep 0.3
# The log path (Alt+L), then Tab round to the list and the ticks with the space bar.
xdotool key alt+l ctrl+a
xdotool type --delay 2 "$LOG"
xdotool key Tab Home
for row in 0 1 2 3; do
  case " $TICK " in *" $row "*) xdotool key space ;; esac
  xdotool key Down
done
picture 2-ticked
xdotool key alt+s
# Well inside STOP_IN's walk: its line A and some hundred codes after it are in the log.
in_walk=0
for _ in $(seq 1 3000); do
  n=$(awk -v db="Fixing $STOP_IN Database" 'index($0, db) {on=1; next} on && /retention code/ {c++} END {print c+0}' "$LOG" 2>/dev/null)
  if [ "${n:-0}" -ge 300 ]; then in_walk=1; break; fi
  sleep 0.02
done
[ $in_walk = 1 ] || { echo "fault=the walk of $STOP_IN was not seen"; finish 92; }
picture 3-walk
eval "$(xdotool getwindowgeometry --shell "$select")"
echo "select=$X,$Y,$WIDTH,$HEIGHT"
echo "select_frame=$(xprop -id "$select" _NET_FRAME_EXTENTS | sed 's/.*= //')"
for id in $(xdotool search --onlyvisible --name '^Corvel Mender$' 2>/dev/null); do
  [ "$id" = "$select" ] && continue
  eval "$(xdotool getwindowgeometry --shell "$id")"
  echo "progress=$X,$Y,$WIDTH,$HEIGHT"
  echo "progress_frame=$(xprop -id "$id" _NET_FRAME_EXTENTS | sed 's/.*= //')"
  echo "progress_type=$(xprop -id "$id" _NET_WM_WINDOW_TYPE | sed 's/.*= //')"
  echo "progress_state=$(xprop -id "$id" _NET_WM_STATE | sed 's/.*= //')"
  echo "progress_actions=$(xprop -id "$id" _NET_WM_ALLOWED_ACTIONS | sed 's/.*= //')"
  echo "progress_transient=$(xprop -id "$id" WM_TRANSIENT_FOR | sed 's/.*# //')"
  progress=$id
done
# Minimizing the progress window (as a window manager's button or key would) leaves both windows
# on the screen.
if [ -n "${progress:-}" ]; then
  xdotool windowminimize "$progress"
  shown=0
  for _ in $(seq 1 40); do
    sleep 0.05
    shown=$(xdotool search --onlyvisible --name '^Corvel Mender$' 2>/dev/null | wc -l)
    [ "$shown" -ge 2 ] && break
  done
  echo "shown_after_minimize=$shown"
  xdotool windowactivate --sync "$select" 2>/dev/null
fi
eval "$(xdotool getwindowgeometry --shell "$select")"
ex=$((WIDTH - EXIT_FROM_RIGHT)); ey=$EXIT_Y
shot() { import -window "$select" -crop 40x12+$((ex - 20))+$((ey - 6)) rgb:- 2>/dev/null | md5sum; }
# The pointer rests on Exit first, so that its hover look is in the picture before the press.
xdotool mousemove --window "$select" $ex $ey
sleep 0.3
c0=$(now_ms)
before=$(shot)
echo "capture_ms=$(( $(now_ms) - c0 ))"
t0=$(now_ms)
if [ "$HOW" = close ]; then
  xdotool windowactivate --sync "$select"
  xdotool key alt+F4
else
  xdotool mousemove --window "$select" $ex $ey click 1
fi
# The first capture that differs had ended by t1: the change was on the screen by then.
seen=0
for _ in $(seq 1 100); do
  now=$(shot)
  t1=$(now_ms)
  if [ "$now" != "$before" ]; then seen=1; break; fi
done
echo "feedback_seen=$seen"
echo "feedback_ms=$((t1 - t0))"
echo "walk_ended_before_feedback=$(grep -c "Fix of $STOP_IN" "$LOG")"
picture 4-stopping
box=$(window_sized '^Corvel Mender $' 0 1000) || { echo "fault=no end box"; finish 93; }
echo "end_box=1"
picture 5-end-box
kill -0 $pid 2>/dev/null && echo "running_at_end_box=1"
xdotool windowactivate --sync "$box"
xdotool key Return
for _ in $(seq 1 100); do
  xdotool search --onlyvisible --name '^Corvel Mender $' >/dev/null 2>&1 || break
  sleep 0.05
done
sleep 0.3
kill -0 $pid 2>/dev/null && echo "running_after_end_box=1"
picture 6-after
xdotool mousemove --window "$select" $ex $ey click 1
for _ in $(seq 1 100); do
  kill -0 $pid 2>/dev/null || break
  sleep 0.1
done
if kill -0 $pid 2>/dev/null; then echo "fault=still running"; finish 94; fi
wait $pid
echo "status=$?"
kill $wm 2>/dev/null
exit 0
)SH";

class RealDisplayTest : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        for (const char* program : {"libzelio32.so", "zelio", "corvelmender"}) {
            if (!std::filesystem::exists(test::bin_path(program))) {
                skip_ = std::string(program) + " is not built";
                return;
            }
        }
        for (const char* tool : {"xvfb-run", "xdotool", "xauth", "openbox", "import", "xprop"}) {
            if (!on_path(tool)) {
                skip_ = std::string(tool) + " is not installed (scripts/install-deps)";
                return;
            }
        }
        // One installation for every session: a fix leaves the records qualifying, so each
        // session walks the same amount; a database no session has fixed keeps its first form.
        installation_ = new test::Installation;
        installation_->add_user("ADMIN", "secret")
            .add_database("ALPHA", "alpha", "alp")
            .add_records("alpha", "alp", "CODE", records("A"))
            .add_database("BETA", "beta", "bet")
            .add_records("beta", "bet", "CODE", records("B"))
            .add_database("GAMMA", "gamma", "gam")
            .add_records("gamma", "gam", "CODE", records("G"))
            .build();
    }

    static void TearDownTestSuite() {
        delete installation_;
        installation_ = nullptr;
    }

    void SetUp() override {
        if (!skip_.empty()) GTEST_SKIP() << skip_;
    }

    struct Session {
        int exit_code = -1;
        std::map<std::string, std::string> values;
        std::string script_out, program_out, log;
        std::string get(const std::string& key) const {
            const auto it = values.find(key);
            return it == values.end() ? std::string() : it->second;
        }
        std::string all() const { return script_out + "\n--- program:\n" + program_out; }
    };

    // ticks: rows of the list (0 is STANDARD). how: "click" (Exit) or "close" (the close box).
    Session run(const std::string& ticks, const std::string& stop_in, const std::string& how) {
        const auto log = installation_->root() / ("fix-" + stop_in + "-" + how + ".log");
        const auto out = installation_->root() / "program.out";
        auto env = installation_->environment();
        env["QT_QPA_PLATFORM"] = std::nullopt;
        env["TICK"] = ticks;
        env["STOP_IN"] = stop_in;
        env["HOW"] = how;
        env["LOG"] = log.string();
        env["OUT"] = out.string();
        // Exit's middle, from the window's right edge and top: the form keeps its right margin
        // of 180 twips, and Exit is 1335 twips wide at 600 twips from the top.
        env["EXIT_FROM_RIGHT"] = std::to_string(pixels(180 + 1335 / 2));
        env["EXIT_Y"] = std::to_string(pixels(600 + 375 / 2));
        // Pictures of the session for a person to look at, when asked for.
        if (const char* shots = std::getenv("CORVEL_SCREENSHOTS_DIR"))
            env["SHOTS"] = std::string(shots) + "/" + stop_in + "-" + how;
        const test::ProcessResult result =
            test::run_process({"/usr/bin/env", "timeout", "-k", "5", "240", "xvfb-run", "-a", "-s",
                               "-screen 0 1280x1024x24 -dpi 96", "bash", "-c", kSession, "bash",
                               test::bin_path("corvelmender").string()},
                              env);
        Session session;
        session.exit_code = result.exit_code;
        session.script_out = result.out + result.err;
        std::istringstream lines(result.out);
        for (std::string line; std::getline(lines, line);) {
            const auto eq = line.find('=');
            if (eq != std::string::npos) session.values[line.substr(0, eq)] = line.substr(eq + 1);
        }
        session.program_out = test::file_bytes(out);
        session.log = test::file_bytes(log);
        return session;
    }

    // Twips as pixels of the X server: 96 dpi, or the resolution and scale a run is given.
    static int pixels(int twips) {
        const char* dpi = std::getenv("QT_FONT_DPI");
        const char* scale = std::getenv("QT_SCALE_FACTOR");
        const double factor = (dpi != nullptr ? std::atof(dpi) : 96.0) / 1440.0 *
                              (scale != nullptr ? std::atof(scale) : 1.0);
        return static_cast<int>(twips * factor);
    }

    static std::vector<std::string> codes(const char* directory, const char* prefix) {
        return test::stored_records(installation_->data_root() / directory, prefix, "CODE");
    }

    // What the user sees at once: Exit changed on the screen while the database in hand was still
    // being walked. The time it took is printed for the record, not held to a figure here.
    static void expect_feedback_during_the_walk(const Session& s) {
        EXPECT_EQ(s.get("feedback_seen"), "1") << s.all();
        EXPECT_EQ(s.get("walk_ended_before_feedback"), "0") << s.all();
        std::cout << "[ feedback ] Exit had changed on the screen " << s.get("feedback_ms")
                  << " ms after the input at the latest (one capture takes " << s.get("capture_ms")
                  << " ms)" << std::endl;
    }

    static void expect_progress_window_clear_of_exit(const Session& s) {
        int sx, sy, sw, sh, px, py, pw, ph, fl, fr, ft, fb;
        ASSERT_EQ(std::sscanf(s.get("select").c_str(), "%d,%d,%d,%d", &sx, &sy, &sw, &sh), 4)
            << s.all();
        ASSERT_EQ(std::sscanf(s.get("progress").c_str(), "%d,%d,%d,%d", &px, &py, &pw, &ph), 4)
            << s.all();
        ASSERT_EQ(
            std::sscanf(s.get("progress_frame").c_str(), "%d, %d, %d, %d", &fl, &fr, &ft, &fb), 4)
            << s.all();
        const int exit_right = sx + sw - pixels(180);
        const int exit_left = exit_right - pixels(1335);
        const int exit_top = sy + pixels(600);
        const int exit_bottom = exit_top + pixels(375);
        const bool overlaps = px - fl < exit_right && px + pw + fr > exit_left &&
                              py - ft < exit_bottom && py + ph + fb > exit_top;
        EXPECT_FALSE(overlaps) << s.all();
        EXPECT_GE(px - fl, 0);
        EXPECT_LE(py + ph + fb, 1024);
        // A utility window of the selection window's: no taskbar entry of its own, no maximize,
        // no resize. Openbox offers to minimize every window whatever its hints ask: a minimize
        // must not take the selection window away.
        EXPECT_NE(s.get("progress_type").find("_NET_WM_WINDOW_TYPE_UTILITY"), std::string::npos)
            << s.all();
        EXPECT_NE(s.get("progress_state").find("_NET_WM_STATE_SKIP_TASKBAR"), std::string::npos)
            << s.all();
        EXPECT_EQ(s.get("progress_actions").find("MAXIMIZE"), std::string::npos) << s.all();
        EXPECT_EQ(s.get("progress_actions").find("RESIZE"), std::string::npos) << s.all();
        EXPECT_EQ(s.get("shown_after_minimize"), "2") << s.all();
    }

    static inline std::string skip_;
    static inline test::Installation* installation_ = nullptr;
};

// Exit clicked during the first of three ticked databases: it is fixed to its end, the second
// and third are not touched, on every run.
TEST_F(RealDisplayTest, ExitDuringTheFirstOfThreeStopsBeforeTheSecond) {
    const auto beta_before = codes("beta", "bet");
    const auto gamma_before = codes("gamma", "gam");
    const Session s = run("1 2 3", "ALPHA", "click");
    ASSERT_EQ(s.exit_code, 0) << s.all();
    EXPECT_EQ(s.get("fault"), "") << s.all();
    expect_feedback_during_the_walk(s);
    expect_progress_window_clear_of_exit(s);
    EXPECT_EQ(s.get("end_box"), "1") << s.all();
    EXPECT_EQ(s.get("running_after_end_box"), "1") << s.all();
    EXPECT_EQ(s.get("status"), std::to_string(kExitNotAllFixed)) << s.all();
    EXPECT_NE(s.log.find("\tFix of ALPHA completed at "), std::string::npos) << s.log;
    EXPECT_EQ(s.log.find("BETA"), std::string::npos) << s.log;
    EXPECT_EQ(s.log.find("GAMMA"), std::string::npos) << s.log;
    EXPECT_EQ(codes("beta", "bet"), beta_before);
    EXPECT_EQ(codes("gamma", "gam"), gamma_before);
}

// Exit clicked during the last ticked database: it is fixed to its end, the press is not lost
// (the end box comes and the program stays open for a second Exit, which ends it with 0).
TEST_F(RealDisplayTest, ExitDuringTheLastDatabaseIsNotLost) {
    const Session s = run("1 3", "GAMMA", "click");
    ASSERT_EQ(s.exit_code, 0) << s.all();
    EXPECT_EQ(s.get("fault"), "") << s.all();
    expect_feedback_during_the_walk(s);
    EXPECT_EQ(s.get("running_after_end_box"), "1") << s.all();
    EXPECT_EQ(s.get("status"), std::to_string(kExitOk)) << s.all();
    EXPECT_NE(s.log.find("\tFix of ALPHA completed at "), std::string::npos) << s.log;
    EXPECT_NE(s.log.find("\tFix of GAMMA completed at "), std::string::npos) << s.log;
    EXPECT_EQ(s.log.find("BETA"), std::string::npos) << s.log;
}

// The window manager's close of the selection window during a run acts as Exit: feedback at
// once, the run stops before the next database, the window stays.
TEST_F(RealDisplayTest, TheCloseBoxDuringARunActsAsExit) {
    const Session s = run("1 2", "ALPHA", "close");
    ASSERT_EQ(s.exit_code, 0) << s.all();
    EXPECT_EQ(s.get("fault"), "") << s.all();
    expect_feedback_during_the_walk(s);
    EXPECT_EQ(s.get("running_after_end_box"), "1") << s.all();
    EXPECT_EQ(s.get("status"), std::to_string(kExitNotAllFixed)) << s.all();
    EXPECT_NE(s.log.find("\tFix of ALPHA completed at "), std::string::npos) << s.log;
    EXPECT_EQ(s.log.find("BETA"), std::string::npos) << s.log;
}

}  // namespace
}  // namespace corvel
