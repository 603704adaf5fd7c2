// The fix log: a plain-text file in Windows-1252 with CR LF line ends, rewritten by every run.
#pragma once

#include <ctime>
#include <fstream>
#include <string>

namespace corvel {

// One run's log. Not copyable; the file is closed by close() or by the destructor.
class FixLog {
  public:
    FixLog() = default;
    FixLog(const FixLog&) = delete;
    FixLog& operator=(const FixLog&) = delete;

    // Truncates or creates the file at path and writes the four header lines (title, empty,
    // "Started at:     " + start time, empty), using now as the start time. On failure returns
    // false, leaves the log closed and puts the system's description of the failure (strerror)
    // in *error.
    bool open(const std::wstring& path, std::wstring* error, std::time_t now = std::time(nullptr));
    // Writes text in Windows-1252 and a CR LF, and flushes them to the file before returning, so
    // that a run killed later still leaves this line behind. Does nothing while the log is
    // closed. A failed write is not reported (the log is a report, not data).
    void write_line(const std::wstring& text);
    void close();
    bool is_open() const { return out_.is_open(); }

  private:
    std::ofstream out_;
};

// "dd-mmm-yy hh:mm" in local time with the abbreviated month name of the C library's current
// LC_TIME locale ("Dec" in the C locale).
std::wstring format_log_time(std::time_t when);

// The default log path: the program's directory (blanks trimmed) followed by "corvelmender.log",
// with one '/' between them. Where the user cannot write that file (an installed program), the
// same name in the current directory.
std::wstring default_log_path(const std::wstring& program_dir);

// Opens the log at path; on failure shows "Unable to open log file: Error " + the description as
// a plain message box (OK only, application title) and returns false.
bool open_fix_log(FixLog& log, const std::wstring& path);

}  // namespace corvel
