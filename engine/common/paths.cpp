#include "common/paths.h"

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace zelio {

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

std::string_view trim_trailing_blanks(std::string_view text) {
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
}

}  // namespace zelio
