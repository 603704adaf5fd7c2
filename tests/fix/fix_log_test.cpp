// The fix log file: its bytes, its default path and the failure to open it.
#include "fix/fix_log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>

#include "diag/ui.h"
#include "tests/fix/fix_fixture.h"

namespace corvel {
namespace {

// Local time is UTC for as long as it lives.
class UtcClock {
  public:
    UtcClock() {
        if (const char* tz = std::getenv("TZ")) previous_ = tz;
        setenv("TZ", "UTC0", 1);
        tzset();
    }
    ~UtcClock() {
        if (previous_)
            setenv("TZ", previous_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

  private:
    std::optional<std::string> previous_;
};

std::time_t utc(int year, int month, int day, int hour, int minute) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = 59;
    return timegm(&tm);
}

TEST(FixLogTimeTest, DayMonthYearHourMinute) {
    UtcClock clock;
    const struct {
        std::time_t when;
        const wchar_t* text;
    } cases[] = {
        {utc(2006, 12, 8, 14, 5), L"08-Dec-06 14:05"},
        {utc(2000, 1, 1, 0, 0), L"01-Jan-00 00:00"},
        {utc(1999, 7, 31, 23, 59), L"31-Jul-99 23:59"},
        {utc(2024, 2, 29, 9, 30), L"29-Feb-24 09:30"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_log_time(c.when), c.text);
}

TEST(FixLogTest, HeaderAndLinesAreWindows1252WithCrLfAndReachTheFileAtOnce) {
    UtcClock clock;
    test::TempDir dir;
    const auto path = dir / "run.log";
    FixLog log;
    std::wstring error = L"untouched";
    ASSERT_TRUE(log.open(path.wstring(), &error, utc(2006, 12, 8, 14, 5)));
    EXPECT_EQ(error, L"untouched");
    const std::string header =
        std::string(28, ' ') + "Corvel Mender  \r\n\r\nStarted at:     08-Dec-06 14:05\r\n\r\n";
    EXPECT_EQ(test::file_bytes(path), header);

    log.write_line(L"\tFixing Caf\u00e9 \u20ac Database");
    log.write_line(L"\t\tFixing \u4e00 retention code");  // not in Windows-1252
    // Each line is in the file before the log is closed.
    const std::string lines =
        header + "\tFixing Caf\xe9 \x80 Database\r\n\t\tFixing ? retention code\r\n";
    EXPECT_EQ(test::file_bytes(path), lines);
    log.close();
    EXPECT_FALSE(log.is_open());
    log.write_line(L"after the close");  // ignored
    EXPECT_EQ(test::file_bytes(path), lines);
}

TEST(FixLogTest, ASecondRunEmptiesTheFileFirst) {
    UtcClock clock;
    test::TempDir dir;
    const auto path = dir / "run.log";
    {
        FixLog log;
        ASSERT_TRUE(log.open(path.wstring(), nullptr, utc(2006, 12, 8, 14, 5)));
        log.write_line(L"\tFixing FIRST Database");
    }
    FixLog log;
    ASSERT_TRUE(log.open(path.wstring(), nullptr, utc(2007, 1, 2, 3, 4)));
    log.close();
    EXPECT_EQ(test::file_bytes(path), std::string(28, ' ') +
                                          "Corvel Mender  \r\n\r\nStarted at:     "
                                          "02-Jan-07 03:04\r\n\r\n");
}

TEST(FixLogTest, AFailedOpenGivesTheSystemsDescription) {
    test::TempDir dir;
    const struct {
        std::filesystem::path path;
        const wchar_t* description;
    } cases[] = {
        {dir / "missing" / "run.log", L"No such file or directory"},
        {dir.path(), L"Is a directory"},
        {"", L"No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        FixLog log;
        std::wstring error;
        EXPECT_FALSE(log.open(c.path.wstring(), &error));
        EXPECT_FALSE(log.is_open());
        EXPECT_EQ(error, c.description);
        log.write_line(L"nothing happens");
    }
}

TEST(FixLogTest, OpenFixLogShowsTheFailure) {
    test::RecordingUserInterface ui;
    test::TempDir dir;
    FixLog log;
    EXPECT_FALSE(open_fix_log(log, (dir / "missing" / "run.log").wstring()));
    ASSERT_EQ(ui.boxes().size(), 1u);
    EXPECT_EQ(ui.boxes()[0].prompt, L"Unable to open log file: Error No such file or directory");
    EXPECT_EQ(ui.boxes()[0].style, kMsgOkOnly);
    EXPECT_EQ(ui.boxes()[0].title, kApplicationTitle);

    EXPECT_TRUE(open_fix_log(log, (dir / "run.log").wstring()));
    EXPECT_EQ(ui.boxes().size(), 1u);
}

TEST(FixLogPathTest, BesideTheProgramWhereTheUserCanWrite) {
    test::TempDir dir;
    const std::wstring d = dir.path().wstring();
    const struct {
        std::wstring program_dir;
        std::wstring expected;
    } cases[] = {
        {d, d + L"/corvelmender.log"},
        {d + L"/", d + L"/corvelmender.log"},
        {L"  " + d + L"/  ", d + L"/corvelmender.log"},
    };
    for (const auto& c : cases) EXPECT_EQ(default_log_path(c.program_dir), c.expected);

    // The root directory gets no doubled separator.
    if (access("/", W_OK) == 0) {
        EXPECT_EQ(default_log_path(L"/"), L"/corvelmender.log");
    }
}

TEST(FixLogPathTest, TheCurrentDirectoryWhereTheProgramsDirectoryIsNotWritable) {
    test::TempDir dir;
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    const std::wstring here = std::filesystem::current_path().wstring() + L"/corvelmender.log";
    EXPECT_EQ(default_log_path((dir / "no" / "such" / "dir").wstring()), here);
    std::filesystem::current_path(previous);
}

}  // namespace
}  // namespace corvel
