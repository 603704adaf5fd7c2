#include "app/ini_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <sstream>
#include <string_view>

namespace corvel {
namespace {

constexpr std::string_view kBlanks = " \t";
constexpr std::size_t kMaxIniBytes = 1 << 20;

std::string_view trim_blanks(std::string_view text) {
    const auto first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(kBlanks);
    return text.substr(first, last - first + 1);
}

bool same_name(std::string_view a, std::string_view b) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [&](char x, char y) { return lower(x) == lower(y); });
}

std::string_view strip_quotes(std::string_view value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        return value.substr(1, value.size() - 2);
    }
    return value;
}

// The file's first kMaxIniBytes, or nullopt when it is not a regular file that can be read. The
// open does not wait (a FIFO), and nothing but a regular file is read (a link to /dev/zero).
std::optional<std::string> read_ini_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    std::optional<std::string> contents;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        contents.emplace();
        char chunk[4096];
        while (contents->size() < kMaxIniBytes) {
            const ssize_t n =
                ::read(fd, chunk, std::min(sizeof chunk, kMaxIniBytes - contents->size()));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            contents->append(chunk, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    return contents;
}

std::optional<std::string> find_value(std::string_view section, std::string_view key,
                                      const std::string& path) {
    const std::optional<std::string> contents = read_ini_file(path);
    if (!contents) return std::nullopt;
    std::istringstream file(*contents);
    bool in_section = false;
    bool first_line = true;
    std::string line;
    while (std::getline(file, line)) {
        std::string_view text = line;
        if (first_line && text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
        first_line = false;
        if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
        text = trim_blanks(text);
        if (text.empty() || text.front() == ';') continue;
        if (text.front() == '[') {
            const auto close = text.find(']');
            if (close != std::string_view::npos) {
                in_section = same_name(trim_blanks(text.substr(1, close - 1)), section);
            }
            continue;
        }
        if (!in_section) continue;
        const auto equals = text.find('=');
        if (equals == std::string_view::npos) continue;
        if (same_name(trim_blanks(text.substr(0, equals)), key)) {
            return std::string(strip_quotes(trim_blanks(text.substr(equals + 1))));
        }
    }
    return std::nullopt;
}

}  // namespace

int get_private_profile_string(const std::string& section, const std::string& key,
                               const std::string& default_value, char* buffer, int size,
                               const std::string& path) {
    if (buffer == nullptr || size <= 0) return 0;
    std::string result;
    if (auto value = find_value(trim_blanks(section), trim_blanks(key), path)) {
        result = std::move(*value);
    } else {
        result = default_value.substr(0, default_value.find_last_not_of(' ') + 1);
    }
    const auto count = std::min(result.size(), static_cast<std::size_t>(size - 1));
    std::memcpy(buffer, result.data(), count);
    buffer[count] = '\0';
    return static_cast<int>(count);
}

}  // namespace corvel
