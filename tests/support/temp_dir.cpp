#include "tests/support/temp_dir.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <system_error>

namespace corvel::test {

namespace {

std::filesystem::path default_base() {
    const char* base = std::getenv("TMPDIR");
    return base != nullptr && *base != '\0' ? base : "/tmp";
}

}  // namespace

TempDir::TempDir() : TempDir(default_base()) {}

TempDir::TempDir(const std::filesystem::path& base) {
    std::string pattern = (base / "corvel-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot create a temporary directory from " + pattern + ": " +
                                 std::strerror(errno));
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path memory_base() {
    return "/dev/shm";
}

std::filesystem::path bin_dir() {
    if (const char* dir = std::getenv("CORVEL_BIN_DIR"); dir != nullptr && *dir != '\0') return dir;
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return exe.parent_path().parent_path() / "bin";
}

std::filesystem::path bin_path(std::string_view name) {
    return bin_dir() / name;
}

}  // namespace corvel::test
