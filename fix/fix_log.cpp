#include "fix/fix_log.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <filesystem>

#include "diag/cp1252.h"
#include "diag/general.h"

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

// What stands at path, unless it is a regular file or nothing: then "".
std::wstring refusal(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? L"" : system_text(errno);
    if (S_ISREG(st.st_mode)) return L"";
    if (S_ISDIR(st.st_mode)) return system_text(EISDIR);
    if (S_ISLNK(st.st_mode)) return L"Is a symbolic link, not a regular file";
    return L"Not a regular file";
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

bool FixLog::open(const std::wstring& path, std::wstring* error, std::time_t now) {
    close();
    failure_.clear();
    const std::string native = native_path(path);
    std::wstring reason = refusal(native);
    if (reason.empty() && !rotate_logs(native)) reason = system_text(errno);
    if (reason.empty()) {
        // O_EXCL and O_NOFOLLOW: whatever appeared at the path since the checks is not written
        // through; O_NONBLOCK: nothing can make the open wait.
        fd_ = ::open(native.c_str(),
                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
        if (fd_ < 0) reason = system_text(errno);
    }
    if (fd_ >= 0) {
        length_ = 0;
        sync_each_line_ = sync_each_line();
        write_line(std::wstring(28, L' ') + L"Corvel Mender  ");
        write_line(L"");
        write_line(L"Started at:     " + format_log_time(now));
        write_line(L"");
        if (failed()) {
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
    const int cut = ::ftruncate(fd_, length_);
    static_cast<void>(cut);  // a file that cannot even be cut back keeps the torn line
    return false;
}

bool FixLog::write_line(const std::wstring& text) {
    if (fd_ < 0 || failed()) return false;
    std::string& bytes = line_;
    bytes.clear();
    append_cp1252(bytes, text);
    bytes += "\r\n";
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno);
        }
        if (n == 0) return fail(EIO);
        done += static_cast<std::size_t>(n);
    }
    length_ += static_cast<off_t>(bytes.size());
    return !sync_each_line_ || sync();
}

bool FixLog::sync() {
    if (fd_ < 0 || failed()) return false;
    if (::fdatasync(fd_) != 0) return fail(errno);
    return true;
}

bool FixLog::close() {
    if (fd_ < 0) return false;
    bool ok = sync();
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

std::wstring default_log_path(const std::wstring& program_dir) {
    const std::wstring beside_program = in_directory(trim(program_dir));
    if (can_write(native_path(beside_program))) return beside_program;
    std::error_code ec;
    const std::filesystem::path cwd = std::filesystem::current_path(ec);
    if (ec) return kLogName;
    return in_directory(utf8_to_wide(cwd.string()));
}

bool open_fix_log(FixLog& log, const std::wstring& path) {
    std::wstring error;
    if (log.open(path, &error)) return true;
    MsgBox(L"Unable to open log file: Error " + error, kMsgOkOnly);
    return false;
}

}  // namespace corvel
