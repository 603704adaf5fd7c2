#include "app/ini_reader.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <optional>
#include <string_view>

namespace corvel {
namespace {

constexpr std::string_view kBlanks = " \t";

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

std::optional<std::string> find_value(std::string_view section, std::string_view key,
                                      const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::nullopt;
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
