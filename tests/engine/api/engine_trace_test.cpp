// The trace log: its line format, levels, suppression, the per-call lines, the clock.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "engine_fixture.h"

namespace engine_test {
namespace {

std::vector<std::string> lines_with(const std::string& text, const std::string& part) {
    std::vector<std::string> found;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.find(part) != std::string::npos) found.push_back(line);
    }
    return found;
}

class EngineTraceTest : public EngineTest {
  protected:
    char text_[1] = {0};
};

TEST_F(EngineTraceTest, NothingIsWrittenBeforeTraceInit) {
    int16_t h = connect_std();
    Block b("ZZZZ", 0, h);
    EXPECT_EQ(io_open(b.data(), text_), ZELIO_FILE_NOT_FOUND);
    char msg[] = "a program line";
    TRACE_Msg8(msg);
    EXPECT_NE(access(trace_path().c_str(), F_OK), 0);
}

TEST_F(EngineTraceTest, LinesCarryTimePidAndLevelAndAreAppended) {
    { std::ofstream(trace_path()) << "an earlier line\n"; }
    ASSERT_EQ(TRACE_Init(), 0);
    char m6[] = "MsgBox: : Can't connect", m8[] = "init0() Start";
    TRACE_Msg6(m6);
    TRACE_Msg8(m8);
    std::string text = trace_text();
    EXPECT_EQ(text.rfind("an earlier line\n", 0), 0u) << "appended, not truncated";
    std::string pid = std::to_string(getpid());
    std::regex line6("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3} " + pid +
                     " L6 MsgBox: : Can't connect");
    std::regex line8("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3} " + pid +
                     " L8 init0\\(\\) Start");
    auto six = lines_with(text, "Can't connect");
    auto eight = lines_with(text, "init0() Start");
    ASSERT_EQ(six.size(), 1u);
    ASSERT_EQ(eight.size(), 1u);
    EXPECT_TRUE(std::regex_match(six[0], line6)) << six[0];
    EXPECT_TRUE(std::regex_match(eight[0], line8)) << eight[0];
    ASSERT_EQ(TRACE_Stop(), 0);
    char after[] = "after the stop";
    TRACE_Msg8(after);
    EXPECT_TRUE(lines_with(trace_text(), "after the stop").empty());
}

TEST_F(EngineTraceTest, EnableSwitchesSingleLevels) {
    ASSERT_EQ(TRACE_Init(), 0);
    ASSERT_EQ(TRACE_Enable(6, 0), 0);
    char m6[] = "six off", m8[] = "eight on";
    TRACE_Msg6(m6);
    TRACE_Msg8(m8);
    ASSERT_EQ(TRACE_Enable(6, -1), 0);
    char again[] = "six on again";
    TRACE_Msg6(again);
    std::string text = trace_text();
    EXPECT_TRUE(lines_with(text, "six off").empty());
    EXPECT_EQ(lines_with(text, "eight on").size(), 1u);
    EXPECT_EQ(lines_with(text, "six on again").size(), 1u);
    EXPECT_EQ(TRACE_Enable(9, 1), ZELIO_BAD_ARGUMENT);
}

TEST_F(EngineTraceTest, FailedCallsAreTracedUnlessTheirCodeIsSuppressed) {
    ASSERT_EQ(TRACE_Init(), 0);
    int16_t h = connect_std();
    Block b("ZZZZ", 0, h);
    EXPECT_EQ(io_open(b.data(), text_), ZELIO_FILE_NOT_FOUND);
    EXPECT_EQ(lines_with(trace_text(), " L0 ").size(), 1u);
    EXPECT_EQ(lines_with(trace_text(), "io_open(ZZZZ/0").size(), 1u);

    ASSERT_EQ(io_suppress(46, 1), 0);
    EXPECT_EQ(io_open(b.data(), text_), ZELIO_FILE_NOT_FOUND);
    EXPECT_EQ(lines_with(trace_text(), " L0 ").size(), 1u) << "suppressed";
    Block held("MATR", 0, 77);
    EXPECT_EQ(io_open(held.data(), text_), ZELIO_NOT_CONNECTED);
    EXPECT_EQ(lines_with(trace_text(), " L0 ").size(), 2u) << "other codes still traced";

    ASSERT_EQ(io_suppress(46, 0), 0);
    EXPECT_EQ(io_open(b.data(), text_), ZELIO_FILE_NOT_FOUND);
    EXPECT_EQ(lines_with(trace_text(), " L0 ").size(), 3u) << "lifted";
    EXPECT_EQ(io_suppress(46, 2), ZELIO_BAD_ARGUMENT);
}

TEST_F(EngineTraceTest, LevelsTellConnectionsFilesReadsRewritesAndLocks) {
    load("CODE", {"SABC       code"});
    ASSERT_EQ(TRACE_Init(), 0);
    char user[] = "ADMIN   ";
    ASSERT_EQ(io_set_userid(user), 0);
    int16_t h = connect_std();
    Block b("CODE", 0, h);
    ASSERT_EQ(io_open(b.data(), text_), 0);
    b.set_record("");
    ASSERT_EQ(io_start(b.data(), 0, 0, ZELIO_START_NOT_BELOW), 0);
    ASSERT_EQ(io_next(b.data(), 1), 0);
    ASSERT_EQ(io_rewrite(b.data()), 0);
    ASSERT_EQ(io_close(b.data()), 0);
    std::string text = trace_text();
    for (const char* level : {" L1 ", " L2 ", " L3 ", " L4 ", " L5 "}) {
        EXPECT_FALSE(lines_with(text, level).empty()) << level << "\n" << text;
    }
    EXPECT_FALSE(lines_with(text, "[ADMIN]").empty()) << "the user id stands in engine lines";
    EXPECT_TRUE(lines_with(text, " L0 ").empty()) << text;
}

TEST_F(EngineTraceTest, AStorageFailureTracesItsOwnReasonBesideTheCode) {
    // A database file whose header is overwritten: SQLite's own words for it, then the code.
    {
        std::fstream f(db_path(), std::ios::in | std::ios::out | std::ios::binary);
        f.write("not a database at all, whatever it holds", 40);
    }
    ASSERT_EQ(TRACE_Init(), 0);
    int16_t h = connect_std();
    Block b("CODE", 0, h);
    EXPECT_EQ(io_open(b.data(), text_), ZELIO_NO_DATABASE);
    std::vector<std::string> errors = lines_with(trace_text(), " L0 ");
    ASSERT_EQ(errors.size(), 2u) << trace_text();
    EXPECT_NE(errors[0].find(" L0 database " + db_path() +
                             ": opening: file is not a database (94 no database at that "
                             "directory and prefix)"),
              std::string::npos)
        << errors[0];
    EXPECT_NE(errors[1].find("io_open(CODE/0"), std::string::npos) << errors[1];

    // A file the system refuses: its errno text.
    ASSERT_EQ(chmod(db_path().c_str(), 0), 0);
    if (access(db_path().c_str(), R_OK) != 0) {  // not when the tests run as root
        Block other("CODE", 0, connect_std());
        EXPECT_EQ(io_open(other.data(), text_), ZELIO_IO_ERROR);
        EXPECT_NE(trace_text().find("cannot be opened for its locks: Permission denied (59 "),
                  std::string::npos)
            << trace_text();
    }
    chmod(db_path().c_str(), 0644);
}

TEST_F(EngineTraceTest, SetTraceAddsALinePerCall) {
    ASSERT_EQ(TRACE_Init(), 0);
    int16_t h = connect_std();
    Block b("CODE", 0, h);
    ASSERT_EQ(io_open(b.data(), text_), 0);
    EXPECT_TRUE(lines_with(trace_text(), "io_open(").empty());
    ASSERT_EQ(io_setTrace(-1), 0);
    ASSERT_EQ(io_close(b.data()), 0);
    EXPECT_EQ(io_db_type(), 0);
    std::string text = trace_text();
    EXPECT_EQ(lines_with(text, "io_close(CODE/0").size(), 1u) << text;
    EXPECT_EQ(lines_with(text, "io_db_type(").size(), 1u) << text;
    ASSERT_EQ(io_setTrace(0), 0);
    ASSERT_EQ(io_open(b.data(), text_), 0);
    EXPECT_TRUE(lines_with(trace_text(), "io_open(").empty());
}

TEST_F(EngineTraceTest, TheClockCountsDepthAndNeverGoesBelowZero) {
    ASSERT_EQ(TRACE_Init(), 0);
    EXPECT_EQ(io_stopClock(), 0);
    EXPECT_EQ(io_startClock(), 0);
    EXPECT_EQ(io_startClock(), 0);
    EXPECT_EQ(io_stopClock(), 0);
    EXPECT_EQ(io_stopClock(), 0);
    EXPECT_EQ(io_stopClock(), 0);
    EXPECT_EQ(io_startClock(), 0);
    std::vector<std::string> clock = lines_with(trace_text(), " L7 ");
    std::vector<std::string> depths;
    for (const std::string& l : clock) depths.push_back(l.substr(l.rfind(' ') + 1));
    EXPECT_EQ(depths, (std::vector<std::string>{"0", "1", "2", "1", "0", "0", "1"}));
    io_stopClock();
}

TEST_F(EngineTraceTest, RecordContentsNeverReachTheTrace) {
    load("UID", {"ADMIN                         Administrator                 SECRETPASS"});
    ASSERT_EQ(TRACE_Init(), 0);
    ASSERT_EQ(io_setTrace(-1), 0);
    int16_t h = connect_std();
    Block b("UID", 0, h);
    ASSERT_EQ(io_open(b.data(), text_), 0);
    b.set_record("ADMIN");
    ASSERT_EQ(io_read(b.data(), 0, 0), 0);
    b.set_record("");
    ASSERT_EQ(io_start(b.data(), 0, 0, ZELIO_START_NOT_BELOW), 0);
    ASSERT_EQ(io_next(b.data(), 1), 0);
    ASSERT_EQ(io_rewrite(b.data()), 0);
    std::string text = trace_text();
    EXPECT_FALSE(lines_with(text, "ADMIN").empty());
    EXPECT_EQ(text.find("SECRETPASS"), std::string::npos) << text;
}

}  // namespace
}  // namespace engine_test
