#include "diag/program_directory.h"

#include <limits.h>
#include <unistd.h>

namespace corvel {

std::string executable_directory() {
    std::string path(PATH_MAX, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
    // A link as long as the buffer may have been cut short.
    if (n <= 0 || static_cast<std::size_t>(n) >= path.size()) return {};
    path.resize(static_cast<std::size_t>(n));
    path.erase(path.rfind('/') + 1);
    return path;
}

}  // namespace corvel
