#include "fix/fix_log.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <cwchar>
#include <filesystem>

#include "diag/cp1252.h"
#include "diag/general.h"

namespace corvel {
namespace {

const std::wstring kLogName = L"corvelmender.log";

std::filesystem::path native_path(const std::wstring& path) {
    return std::filesystem::path(wide_to_utf8(path));
}

bool can_write(const std::filesystem::path& file) {
    if (::access(file.c_str(), F_OK) == 0) return ::access(file.c_str(), W_OK) == 0;
    const std::filesystem::path dir = file.parent_path().empty() ? "." : file.parent_path();
    return ::access(dir.c_str(), W_OK) == 0;
}

std::wstring in_directory(std::wstring dir) {
    if (!dir.empty() && dir.back() == L'/') return dir + kLogName;
    return dir + L'/' + kLogName;
}

}  // namespace

bool FixLog::open(const std::wstring& path, std::wstring* error, std::time_t now) {
    close();
    errno = 0;
    out_.open(native_path(path), std::ios::out | std::ios::trunc | std::ios::binary);
    if (!out_.is_open()) {
        const int code = errno != 0 ? errno : EIO;
        if (error != nullptr) *error = utf8_to_wide(std::strerror(code));
        return false;
    }
    write_line(std::wstring(28, L' ') + L"Corvel Mender  ");
    write_line(L"");
    write_line(L"Started at:     " + format_log_time(now));
    write_line(L"");
    return true;
}

void FixLog::write_line(const std::wstring& text) {
    if (!out_.is_open()) return;
    const std::string bytes = to_cp1252(text);
    out_.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out_.write("\r\n", 2);
    out_.flush();  // one write(2) for the whole line
}

void FixLog::close() {
    if (out_.is_open()) out_.close();
    out_.clear();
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
