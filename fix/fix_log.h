// The fix log: a plain-text file in Windows-1252 with CR LF line ends, rewritten by every run.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <ctime>
#include <string>
#include <string_view>

namespace corvel {

// The earlier logs kept beside the path: PATH.1 (the latest) to PATH.9 (the oldest).
inline constexpr int kKeptLogs = 9;

// One run's log. Not copyable; the file is closed by close() or by the destructor.
//
// Durability: every line reaches the file with one write(2) before write_line returns (the
// lines of write_lines with one together, as a rule), so a run that is killed leaves every line
// it wrote. sync() (called at the end of each database) and close() flush the file to the disk;
// with ZELIO_SYNCHRONOUS=FULL, as the engine then does for each commit, every line is flushed to
// the disk before write_line (or write_lines) returns.
class FixLog {
  public:
    FixLog() = default;
    virtual ~FixLog();
    FixLog(const FixLog&) = delete;
    FixLog& operator=(const FixLog&) = delete;

    // Opens a fresh file at path and writes the four header lines (title, empty, "Started at:
    // " + start time, empty), using now as the start time.
    //
    // What stands at path decides how it is opened; nothing is ever created through a symbolic
    // link, and no open can block:
    // - nothing: a new file is created (mode 0666 less the umask);
    // - a regular file in a directory the user can write, whose owner and group a new file can
    //   be given: it is kept as PATH.1, an earlier PATH.1 becomes PATH.2 and so on up to PATH.9
    //   (an earlier PATH.9 is removed), and a new file with its mode, owner and group is created;
    // - any other regular file (a directory the user cannot write, or a file of another owner
    //   where the user is not root): emptied and written in place, no earlier log kept, and the
    //   trace says so;
    // - a symbolic link to a regular file: its file is emptied and written in place, no earlier
    //   log kept (nothing is renamed in the link's target directory), and the trace says so;
    // - a character device (/dev/null), or a link to one: written;
    // - a dangling link, a FIFO, a socket, a block device or a directory: refused.
    // On failure returns false, leaves the log closed, keeps every earlier file (at PATH, or
    // already moved to PATH.1) and puts the reason (the system's description where the system
    // gave one) in *error.
    bool open(const std::wstring& path, std::wstring* error, std::time_t now = std::time(nullptr));

    // Writes text in Windows-1252 and a CR LF as one write. False when the line could not be
    // written whole: the log has then failed, the file is cut back to its last whole line, and
    // every later write_line, sync and close does nothing more to it and returns false. Returns
    // false, and does nothing, while the log is closed.
    virtual bool write_line(const std::wstring& text);
    // Writes whole lines already encoded (Windows-1252, each ended by CR LF) as write_line does.
    bool write_encoded(std::string_view bytes);
    // Whole lines already encoded, with as few writes as the system allows (one, as a rule):
    // a thousand lines cost one system call, not a thousand. Returns the length of the leading
    // lines that are in the file: all of bytes, or on a failure (the log has then failed, as for
    // write_line) the lines written whole before it, the file cut back after the last of them.
    virtual std::size_t write_lines(std::string_view bytes);
    // Flushes what was written to the disk (fdatasync). False when that failed (the log has
    // failed) or the log is closed.
    virtual bool sync();
    // Flushes and closes. False when the log had failed or the flush or the close failed; the
    // log is closed in every case.
    bool close();

    bool is_open() const { return fd_ >= 0; }
    // The reason of the first failure since open ("" while none), the system's description.
    const std::wstring& failure() const { return failure_; }
    virtual bool failed() const { return !failure_.empty(); }

  private:
    bool fail(int code);
    // Fails with code, keeping the whole lines of what was written; their length.
    std::size_t cut_back(std::string_view written, int code);

    int fd_ = -1;
    off_t length_ = 0;  // the bytes of whole lines written so far
    std::string line_;  // the line being written, kept for its storage
    bool sync_each_line_ = false;
    bool regular_ = false;  // a regular file, not a device
    std::wstring failure_;
};

// A line as write_line puts it into the file: Windows-1252 and CR LF, appended to bytes.
void append_log_line(std::string& bytes, const std::wstring& text);

// Makes room for a new log at path: PATH.8 becomes PATH.9 (replacing it), ..., PATH becomes
// PATH.1. Does nothing when nothing is at path. A run killed half-way loses no file: each step
// is one rename. False, with errno set, when a step failed (the files not yet moved stay).
bool rotate_logs(const std::string& path);

// "dd-mmm-yy hh:mm" in local time with the abbreviated month name of the C library's current
// LC_TIME locale ("Dec" in the C locale).
std::wstring format_log_time(std::time_t when);

// The default log path: the program's directory (blanks trimmed) followed by "corvelmender.log",
// with one '/' between them. Where the user cannot write there (an installed program), the same
// name in the current directory. A program run from installed_program_dir (where the package
// puts it) whose user can write installed_log_dir (root, with the package's /var/log/corvelmender)
// logs there instead, so that nothing is written among the installed files.
std::wstring default_log_path(const std::wstring& program_dir,
                              const std::wstring& installed_program_dir,
                              const std::wstring& installed_log_dir);
// The same with the directories this build installs to.
std::wstring default_log_path(const std::wstring& program_dir);

// Opens the log at path; on failure shows "Unable to open log file: Error " + the description as
// a plain message box (OK only, application title) and returns false.
bool open_fix_log(FixLog& log, const std::wstring& path);

}  // namespace corvel
