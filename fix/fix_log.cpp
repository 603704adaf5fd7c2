#include "fix/fix_log.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <vector>

#include "codepage/cp1252.h"
#include "diag/general.h"
#include "io/engine_trace.h"

namespace corvel {
namespace {

const std::wstring kLogName = L"corvelmender.log";

std::string native_path(const std::wstring& path) {
    return wide_to_utf8(path);
}

std::wstring system_text(int code) {
    return utf8_to_wide(std::strerror(code));
}

// Writing the log here would need its directory (the earlier log moves aside) and the file.
bool can_write(const std::filesystem::path& file) {
    const std::filesystem::path dir = file.parent_path().empty() ? "." : file.parent_path();
    if (::access(dir.c_str(), W_OK) != 0) return false;
    return ::access(file.c_str(), F_OK) != 0 || ::access(file.c_str(), W_OK) == 0;
}

std::wstring in_directory(std::wstring dir) {
    if (!dir.empty() && dir.back() == L'/') return dir + kLogName;
    return dir + L'/' + kLogName;
}

bool sync_each_line() {
    const char* sync = std::getenv("ZELIO_SYNCHRONOUS");
    return sync != nullptr && ::strcasecmp(sync, "FULL") == 0;
}

}  // namespace

bool rotate_logs(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return true;
        return false;
    }
    const auto kept = [&path](int n) { return path + '.' + std::to_string(n); };
    for (int n = kKeptLogs - 1; n >= 1; --n) {
        if (::rename(kept(n).c_str(), kept(n + 1).c_str()) != 0 && errno != ENOENT) return false;
    }
    return ::rename(path.c_str(), kept(1).c_str()) == 0;
}

FixLog::~FixLog() {
    close();
}

namespace {

std::string parent_of(const std::string& path) {
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    return parent.empty() ? std::string(".") : parent.string();
}

bool in_group(gid_t gid) {
    if (gid == ::getegid()) return true;
    const int count = ::getgroups(0, nullptr);
    if (count <= 0) return false;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    const int n = ::getgroups(count, groups.data());
    return n > 0 && std::find(groups.begin(), groups.begin() + n, gid) != groups.begin() + n;
}

// A new file can be given the owner and group of the one it replaces.
bool can_give_owner(const struct stat& old) {
    const uid_t euid = ::geteuid();
    return euid == 0 || (old.st_uid == euid && in_group(old.st_gid));
}

// The open file is the one the checks looked at, and of a kind that is written.
bool same_file(int fd, const struct stat& expected) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    return st.st_dev == expected.st_dev && st.st_ino == expected.st_ino &&
           (st.st_mode & S_IFMT) == (expected.st_mode & S_IFMT);
}

// Opens what stands at path without creating anything: an existing regular file (emptied) or a
// character device. With follow, a symbolic link at path leads to it. O_NONBLOCK keeps a FIFO put
// there since the checks from blocking the open; the descriptor is made blocking again after.
int open_existing(const std::string& path, const struct stat& expected, bool follow,
                  std::wstring& reason) {
    const int fd = ::open(path.c_str(),
                          O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
    if (fd < 0) {
        reason = system_text(errno);
        return -1;
    }
    int failure = 0;
    if (!same_file(fd, expected)) {
        failure = EAGAIN;
        reason = L"The file was replaced while it was opened";
    } else if (const int flags = ::fcntl(fd, F_GETFL);
               flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 ||
               (S_ISREG(expected.st_mode) && ::ftruncate(fd, 0) != 0)) {
        failure = errno;
    }
    if (failure == 0) return fd;
    if (reason.empty()) reason = system_text(failure);
    ::close(fd);
    return -1;
}

// Moves the earlier logs aside and creates the new one with the mode, owner and group of old
// (when given). O_EXCL and O_NOFOLLOW: whatever appeared at the path since the checks is not
// written through.
int create_new(const std::string& path, const struct stat* old, std::wstring& reason) {
    if (old != nullptr && !rotate_logs(path)) {
        reason = system_text(errno);
        return -1;
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          old != nullptr ? 0600 : 0666);
    if (fd < 0) {
        reason = system_text(errno);
        return -1;
    }
    if (old == nullptr) return fd;
    struct stat st {};
    const bool kept = ::fstat(fd, &st) == 0 &&
                      ((st.st_uid == old->st_uid && st.st_gid == old->st_gid) ||
                       ::fchown(fd, old->st_uid, old->st_gid) == 0) &&
                      ::fchmod(fd, old->st_mode & 0777) == 0;
    if (kept) return fd;
    reason = system_text(errno);
    ::close(fd);
    ::unlink(path.c_str());
    return -1;
}

// The descriptor of the log at path, or -1 with the reason.
int open_log_file(const std::string& path, std::wstring& reason) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno != ENOENT) {
            reason = system_text(errno);
            return -1;
        }
        return create_new(path, nullptr, reason);
    }
    const std::wstring shown = visible(utf8_to_wide(path));
    if (S_ISLNK(st.st_mode)) {
        // Written through, never created through: the earlier log stays where the link leads,
        // and no log is kept beside it.
        struct stat target {};
        if (::stat(path.c_str(), &target) != 0) {
            reason = errno == ENOENT ? L"Is a symbolic link to a file that does not exist"
                                     : system_text(errno);
            return -1;
        }
        if (!S_ISREG(target.st_mode) && !S_ISCHR(target.st_mode)) {
            reason = L"Is a symbolic link, not to a regular file";
            return -1;
        }
        const int fd = open_existing(path, target, true, reason);
        if (fd >= 0 && S_ISREG(target.st_mode))
            TraceMsg(L"Fix log " + shown +
                     L" is a symbolic link: its file is emptied and written, no earlier log kept");
        return fd;
    }
    if (S_ISCHR(st.st_mode)) return open_existing(path, st, false, reason);
    if (S_ISDIR(st.st_mode)) {
        reason = system_text(EISDIR);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        reason = L"Not a regular file";
        return -1;
    }
    const bool directory_writable =
        ::faccessat(AT_FDCWD, parent_of(path).c_str(), W_OK, AT_EACCESS) == 0;
    if (directory_writable && can_give_owner(st)) return create_new(path, &st, reason);
    const int fd = open_existing(path, st, false, reason);
    if (fd >= 0)
        TraceMsg(L"Fix log " + shown +
                 (directory_writable ? L": a new file could not get the owner of this one"
                                     : L": its directory cannot be written") +
                 L", so it is emptied and written in place, no earlier log kept");
    return fd;
}

}  // namespace

bool FixLog::open(const std::wstring& path, std::wstring* error, std::time_t now) {
    close();
    failure_.clear();
    std::wstring reason;
    fd_ = open_log_file(native_path(path), reason);
    if (fd_ >= 0) {
        struct stat st {};
        regular_ = ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
        length_ = 0;
        sync_each_line_ = regular_ && sync_each_line();
        FixLog::write_line(std::wstring(28, L' ') + L"Corvel Mender  ");
        FixLog::write_line(L"");
        FixLog::write_line(L"Started at:     " + format_log_time(now));
        FixLog::write_line(L"");
        if (FixLog::failed()) {
            reason = failure_;
            close();
        }
    }
    if (reason.empty()) return true;
    if (error != nullptr) *error = reason;
    return false;
}

bool FixLog::fail(int code) {
    if (failure_.empty()) failure_ = system_text(code);
    // No torn line stays behind: the file ends after the last line written whole.
    if (regular_) {
        const int cut = ::ftruncate(fd_, length_);
        static_cast<void>(cut);  // a file that cannot even be cut back keeps the torn line
    }
    return false;
}

void append_log_line(std::string& bytes, const std::wstring& text) {
    append_cp1252(bytes, text);
    bytes += "\r\n";
}

bool FixLog::write_line(const std::wstring& text) {
    if (fd_ < 0 || FixLog::failed()) return false;
    line_.clear();
    append_log_line(line_, text);
    return write_encoded(line_);
}

bool FixLog::write_encoded(std::string_view bytes) {
    if (fd_ < 0 || FixLog::failed()) return false;
    return write_lines(bytes) == bytes.size();
}

std::size_t FixLog::write_lines(std::string_view bytes) {
    if (fd_ < 0 || FixLog::failed()) return 0;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return cut_back(bytes.substr(0, done), errno);
        }
        if (n == 0) return cut_back(bytes.substr(0, done), EIO);
        done += static_cast<std::size_t>(n);
    }
    length_ += static_cast<off_t>(bytes.size());
    if (sync_each_line_ && !FixLog::sync()) return 0;
    return bytes.size();
}

std::size_t FixLog::cut_back(std::string_view written, int code) {
    const std::size_t last = written.rfind('\n');
    const std::size_t kept = last == std::string_view::npos ? 0 : last + 1;
    length_ += static_cast<off_t>(kept);
    fail(code);
    return kept;
}

bool FixLog::sync() {
    if (fd_ < 0 || FixLog::failed()) return false;
    // A device such as /dev/null has nothing to flush, and says so with an error.
    if (regular_ && ::fdatasync(fd_) != 0) return fail(errno);
    return true;
}

bool FixLog::close() {
    if (fd_ < 0) return false;
    bool ok = FixLog::sync();
    if (::close(fd_) != 0 && ok) {
        failure_ = system_text(errno);
        ok = false;
    }
    fd_ = -1;
    return ok;
}

std::wstring format_log_time(std::time_t when) {
    std::tm local{};
    localtime_r(&when, &local);
    wchar_t text[64];
    const std::size_t n =
        std::wcsftime(text, sizeof text / sizeof text[0], L"%d-%b-%y %H:%M", &local);
    return std::wstring(text, n);
}

std::wstring default_log_path(const std::wstring& program_dir,
                              const std::wstring& installed_program_dir,
                              const std::wstring& installed_log_dir) {
    const std::wstring dir = trim(program_dir);
    std::error_code ec;
    if (!installed_log_dir.empty() && !dir.empty() &&
        std::filesystem::equivalent(native_path(dir), native_path(installed_program_dir), ec)) {
        std::wstring in_log_dir = in_directory(installed_log_dir);
        if (std::filesystem::is_directory(native_path(installed_log_dir), ec) &&
            can_write(native_path(in_log_dir)))
            return in_log_dir;
    }
    std::wstring beside_program = in_directory(dir);
    if (can_write(native_path(beside_program))) return beside_program;
    const std::filesystem::path cwd = std::filesystem::current_path(ec);
    if (ec) return kLogName;
    return in_directory(utf8_to_wide(cwd.string()));
}

std::wstring default_log_path(const std::wstring& program_dir) {
#if defined(CORVEL_INSTALLED_PROGRAM_DIR) && defined(CORVEL_INSTALLED_LOG_DIR)
    return default_log_path(program_dir, utf8_to_wide(CORVEL_INSTALLED_PROGRAM_DIR),
                            utf8_to_wide(CORVEL_INSTALLED_LOG_DIR));
#else
    return default_log_path(program_dir, L"", L"");
#endif
}

bool open_fix_log(FixLog& log, const std::wstring& path) {
    std::wstring error;
    if (log.open(path, &error)) return true;
    MsgBox(L"Unable to open log file: Error " + error, kMsgOkOnly);
    return false;
}

}  // namespace corvel
