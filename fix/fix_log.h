// The fix log: a plain-text file in Windows-1252 with CR LF line ends, rewritten by every run.
#pragma once

#include <ctime>
#include <fstream>
#include <string>

namespace corvel {

class FixLog {
public:
    FixLog() = default;
    FixLog(const FixLog&) = delete;
    FixLog& operator=(const FixLog&) = delete;

    // Truncates or creates the file and writes the four header lines. On failure returns false,
    // leaves the log closed and puts the system's description of the failure in *error.
    bool open(const std::wstring& path, std::wstring* error);
    // Writes one line and its CR LF through to the file before returning. Does nothing while the
    // log is closed.
    void write_line(const std::wstring& text);
    void close();
    bool is_open() const { return out_.is_open(); }

private:
    std::ofstream out_;
};

// "dd-mmm-yy hh:mm" in local time with the locale's abbreviated month name.
std::wstring format_log_time(std::time_t when);

// The default log path: the program's directory (blanks trimmed) + "corvelmender.log"; where the
// user cannot write there, the same name in the current directory.
std::wstring default_log_path(const std::wstring& program_dir);

// Opens the log at path; on failure shows "Unable to open log file: Error " + the description
// (style 0, application title) and returns false.
bool open_fix_log(FixLog& log, const std::wstring& path);

}  // namespace corvel
