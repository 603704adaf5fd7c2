// The fix log file: its bytes, its default path and the failure to open it.
#include "fix/fix_log.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include "codepage/cp1252.h"
#include "diag/ui.h"
#include "tests/fix/fix_fixture.h"
#include "tests/support/engines.h"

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
    EXPECT_TRUE(log.close());
    EXPECT_FALSE(log.is_open());
    EXPECT_FALSE(log.write_line(L"after the close"));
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

std::string header_at(int day) {
    return std::string(28, ' ') +
           "Corvel Mender  \r\n\r\nStarted at:     " + (day < 10 ? "0" : "") + std::to_string(day) +
           "-Jan-07 03:04\r\n\r\n";
}

// Each run keeps the log before it: PATH.1 the latest, up to PATH.9; the tenth earlier is gone.
TEST(FixLogTest, EarlierLogsAreKeptAsPath1ToPath9) {
    UtcClock clock;
    test::TempDir dir;
    const auto path = dir / "run.log";
    for (int day = 1; day <= 11; ++day) {
        FixLog log;
        ASSERT_TRUE(log.open(path.wstring(), nullptr, utc(2007, 1, day, 3, 4)));
        EXPECT_TRUE(log.close());
    }
    EXPECT_EQ(test::file_bytes(path), header_at(11));
    for (int n = 1; n <= kKeptLogs; ++n)
        EXPECT_EQ(test::file_bytes(dir / ("run.log." + std::to_string(n))), header_at(11 - n)) << n;
    EXPECT_FALSE(std::filesystem::exists(dir / "run.log.10"));
}

std::string header_at_noon() {
    return std::string(28, ' ') + "Corvel Mender  \r\n\r\nStarted at:     08-Dec-06 12:00\r\n\r\n";
}

int open_at_noon(const std::filesystem::path& path, std::wstring* error) {
    FixLog log;
    return log.open(path.wstring(), error, utc(2006, 12, 8, 12, 0)) && log.close();
}

// A link to a regular file is written through (no earlier log kept, the link stays a link); a
// character device is written; nothing is created through a link, and a FIFO, a socket, a
// directory or a link to any of them is refused without being opened or moved aside.
TEST(FixLogTest, WhatStandsAtThePathDecidesHowItIsOpened) {
    UtcClock clock;
    test::TempDir dir;
    const auto target = dir / "precious.txt";
    std::ofstream(target) << "the earlier log";
    std::filesystem::create_symlink(target, dir / "link.log");
    std::filesystem::create_symlink(dir / "nowhere", dir / "dangling.log");
    std::filesystem::create_symlink(dir.path(), dir / "to-directory.log");
    ASSERT_EQ(::mkfifo((dir / "fifo.log").c_str(), 0600), 0);
    std::filesystem::create_symlink(dir / "fifo.log", dir / "to-fifo.log");
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socket_path = (dir / "socket.log").string();
    ASSERT_LT(socket_path.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, socket_path.c_str());
    ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);

    // Written; the trace tells why no earlier log was kept.
    test::FakeEngine fake;
    for (const auto& path : {dir / "link.log", std::filesystem::path("/dev/null")}) {
        SCOPED_TRACE(path.string());
        std::wstring error;
        EXPECT_TRUE(open_at_noon(path, &error)) << wide_to_utf8(error);
    }
    EXPECT_EQ(fake.texts("TRACE_Msg8"),
              std::vector<std::string>{"Fix log " + (dir / "link.log").string() +
                                       " is a symbolic link: its file is emptied and written, no "
                                       "earlier log kept"});
    EXPECT_EQ(test::file_bytes(target), header_at_noon());
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.log"));
    EXPECT_FALSE(std::filesystem::exists(dir / "link.log.1"));
    EXPECT_FALSE(std::filesystem::exists(dir / "precious.txt.1"));

    // Refused.
    const struct {
        std::filesystem::path path;
        const wchar_t* description;
    } refused[] = {
        {dir / "dangling.log", L"Is a symbolic link to a file that does not exist"},
        {dir / "to-directory.log", L"Is a symbolic link, not to a regular file"},
        {dir / "to-fifo.log", L"Is a symbolic link, not to a regular file"},
        {dir / "fifo.log", L"Not a regular file"},
        {dir / "socket.log", L"Not a regular file"},
        {dir.path(), L"Is a directory"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.path.string());
        std::wstring error;
        EXPECT_FALSE(open_at_noon(c.path, &error));
        EXPECT_EQ(error, c.description);
        EXPECT_FALSE(std::filesystem::exists(c.path.string() + ".1"));
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "nowhere"));
    ::close(sock);
}

// The log that replaces another gets its mode, owner and group: an administrator's 0600 log
// owned by someone else stays theirs and unreadable to others.
TEST(FixLogTest, TheNewLogGetsTheModeOwnerAndGroupOfTheOneItReplaces) {
    test::TempDir dir;
    const auto path = dir / "run.log";
    std::ofstream(path) << "the earlier log";
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    const bool root = ::geteuid() == 0;
    const uid_t owner = root ? 12345 : ::geteuid();
    const gid_t group = root ? 23456 : ::getegid();
    ASSERT_EQ(::chown(path.c_str(), owner, group), 0);

    std::wstring error;
    ASSERT_TRUE(open_at_noon(path, &error)) << wide_to_utf8(error);
    EXPECT_EQ(test::file_bytes(dir / "run.log.1"), "the earlier log");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, owner);
    EXPECT_EQ(st.st_gid, group);
}

// Runs check as a user other than root (nobody, in a child, when the tests run as root; else in
// this process) and returns its result.
bool as_unprivileged_user(const std::function<bool()>& check) {
    if (::geteuid() != 0) return check();
    const pid_t pid = ::fork();
    if (pid == 0) {
        const bool dropped = ::setgroups(0, nullptr) == 0 &&
                             ::setresgid(65534, 65534, 65534) == 0 &&
                             ::setresuid(65534, 65534, 65534) == 0;
        ::_exit(dropped && check() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Where no new file could replace the log as it is (a directory the user cannot write, or a
// log of another owner that only root could give away), the log is emptied and written in
// place: the run goes on, the file keeps its owner, and no earlier log is kept.
TEST(FixLogTest, ALogThatCannotBeReplacedIsWrittenInPlace) {
    UtcClock clock;
    test::TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const bool root = ::geteuid() == 0;
    const uid_t user = root ? 65534 : ::geteuid();
    const struct {
        const char* what;
        mode_t directory_mode;
        uid_t file_owner;
        const char* traced;
    } cases[] = {
        {"read-only", 0555, user, "its directory cannot be written"},
        {"other-owner", 0777, 0, "a new file could not get the owner of this one"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Only where the tests run as root can the log belong to someone else.
        if (c.file_owner != user && !root) continue;
        const auto sub = dir / c.what;
        const auto path = sub / "run.log";
        std::filesystem::create_directory(sub);
        std::ofstream(path) << "the earlier log";
        ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
        ASSERT_EQ(::chown(path.c_str(), c.file_owner, static_cast<gid_t>(-1)), 0);
        ASSERT_EQ(::chmod(sub.c_str(), c.directory_mode), 0);
        test::FakeEngine fake;
        EXPECT_TRUE(as_unprivileged_user([&] {
            std::wstring error;
            const std::vector<std::string> trace = fake.texts("TRACE_Msg8");
            return open_at_noon(path, &error) && trace.empty() &&
                   fake.texts("TRACE_Msg8") ==
                       std::vector<std::string>{"Fix log " + path.string() + ": " + c.traced +
                                                ", so it is emptied and written in place, no "
                                                "earlier log kept"};
        }));
        EXPECT_EQ(test::file_bytes(path), header_at_noon());
        EXPECT_FALSE(std::filesystem::exists(sub / "run.log.1"));
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, c.file_owner);
        ::chmod(sub.c_str(), 0755);
    }
}

// In a child whose files may not grow beyond limit bytes (SIGXFSZ ignored, as a full disk
// answers): opens the log at path and writes numbered lines until one fails, one by one or
// (together) all in one write_lines. Exits with the number of lines written whole, 200 when the
// open failed with "File too large", 255 when nothing failed or the failure was not reported as
// it should be.
int write_until_full(const std::filesystem::path& path, rlim_t limit, bool together = false) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit rl{};
        ::getrlimit(RLIMIT_FSIZE, &rl);
        rl.rlim_cur = limit;
        ::setrlimit(RLIMIT_FSIZE, &rl);
        FixLog log;
        std::wstring error;
        if (!log.open(path.wstring(), &error)) ::_exit(error == L"File too large" ? 200 : 255);
        if (together) {
            std::string lines;
            for (int i = 0; i < 100; ++i)
                append_log_line(lines,
                                L"\t\tFixing CODE" + std::to_wstring(i) + L" retention code");
            const std::size_t kept = log.write_lines(lines);
            const bool reported = kept < lines.size() && log.failed() &&
                                  log.failure() == L"File too large" &&
                                  log.write_lines("x\r\n") == 0;
            const auto whole = std::count(lines.begin(), lines.begin() + kept, '\n');
            ::_exit(reported ? static_cast<int>(whole) : 255);
        }
        for (int i = 0; i < 100; ++i) {
            if (log.write_line(L"\t\tFixing CODE" + std::to_wstring(i) + L" retention code"))
                continue;
            const bool reported = log.failed() && log.failure() == L"File too large" &&
                                  !log.write_line(L"after") && !log.sync() && !log.close();
            ::_exit(reported ? i : 255);
        }
        ::_exit(255);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Line by line or all in one write, the log keeps the lines that fit whole, and says how many.
TEST(FixLogTest, AFullFileFailsTheWriteAndKeepsOnlyWholeLines) {
    test::TempDir dir;
    const auto path = dir / "run.log";
    std::string bytes;
    for (const bool together : {false, true}) {
        const int written = write_until_full(path, 200, together);
        ASSERT_GT(written, 0) << together;
        ASSERT_LT(written, 100) << together;
        bytes = test::file_bytes(path);
        EXPECT_LE(bytes.size(), 200u) << together;
        std::string expected = bytes.substr(0, bytes.find("\t\t"));
        for (int i = 0; i < written; ++i)
            expected += "\t\tFixing CODE" + std::to_string(i) + " retention code\r\n";
        EXPECT_EQ(bytes, expected) << together;
    }

    // Too full for the header: the open fails, and the earlier log is still there.
    EXPECT_EQ(write_until_full(path, 20), 200);
    EXPECT_EQ(test::file_bytes(dir / "run.log.1"), bytes);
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

// Run from where the package installs it, the program logs into the package's log directory
// (when the user can write there: root), never among the installed files.
TEST(FixLogPathTest, ThePackagesLogDirectoryForAProgramRunFromWhereItIsInstalled) {
    test::TempDir dir;
    std::filesystem::create_directories(dir / "usr/lib/corvelmender");
    std::filesystem::create_directories(dir / "var/log/corvelmender");
    const std::wstring programs = (dir / "usr/lib/corvelmender").wstring();
    const std::wstring logs = (dir / "var/log/corvelmender").wstring();
    const std::wstring elsewhere = dir.path().wstring();
    const struct {
        std::wstring program_dir, installed_log_dir, expected;
    } cases[] = {
        {programs + L"/", logs, logs + L"/corvelmender.log"},
        {programs, logs + L"/", logs + L"/corvelmender.log"},
        // Another copy of the program (a build tree, an unpacked package) logs beside itself.
        {elsewhere, logs, elsewhere + L"/corvelmender.log"},
        // No log directory: as before.
        {programs, (dir / "var/log/missing").wstring(), programs + L"/corvelmender.log"},
        {programs, L"", programs + L"/corvelmender.log"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(wide_to_utf8(c.program_dir + L" " + c.installed_log_dir));
        EXPECT_EQ(default_log_path(c.program_dir, programs, c.installed_log_dir), c.expected);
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
