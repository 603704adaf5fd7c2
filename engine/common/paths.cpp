#include "common/paths.h"

#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <string>

namespace zelio {
namespace {

std::string data_root() {
    const char* root = std::getenv("ZELIO_DATA_ROOT");
    if (root != nullptr && *root != '\0') return root;
    std::string cwd(4096, '\0');
    while (getcwd(cwd.data(), cwd.size()) == nullptr) {
        if (cwd.size() > (1u << 20)) return ".";
        cwd.resize(cwd.size() * 2);
    }
    cwd.resize(cwd.find('\0'));
    return cwd;
}

}  // namespace

std::string_view trim_trailing_blanks(std::string_view text) {
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
}

std::optional<std::string> database_path(std::string_view directory, std::string_view prefix) {
    std::string dir(trim_trailing_blanks(directory));
    for (char& c : dir) {
        if (c == '\\') c = '/';
    }
    if (dir.size() >= 2 && std::isalpha(static_cast<unsigned char>(dir[0])) && dir[1] == ':') {
        return std::nullopt;
    }
    std::string path;
    if (dir.empty() || dir.front() != '/') {
        path = data_root();
        if (!dir.empty()) path += '/';
    }
    path += dir;
    if (path.empty() || path.back() != '/') path += '/';
    path += trim_trailing_blanks(prefix);
    path += ".sqlite";
    return path;
}

}  // namespace zelio
