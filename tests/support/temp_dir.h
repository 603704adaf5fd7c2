// A fresh temporary directory for one test, removed with everything in it when the object goes.
#pragma once

#include <filesystem>
#include <string_view>

namespace corvel::test {

class TempDir {
  public:
    // Creates corvel-XXXXXX under $TMPDIR (else /tmp); throws std::runtime_error when it cannot.
    TempDir();
    // Creates corvel-XXXXXX under `base`.
    explicit TempDir(const std::filesystem::path& base);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

// A directory on a memory file system (/dev/shm), the only kind the value store accepts: a
// runtime directory for tests goes there, in a TempDir of its own.
std::filesystem::path memory_base();

// The directory of the built programs and libraries: $CORVEL_BIN_DIR (ctest sets it), else the
// bin directory beside the one that holds the running test.
std::filesystem::path bin_dir();
std::filesystem::path bin_path(std::string_view name);

}  // namespace corvel::test
