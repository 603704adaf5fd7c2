// A file system of a few KiB of its own (tmpfs), for tests of what the program does when a disk
// is full. Mounting needs root; where it is not possible, tests skip with why_not().
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "tests/support/temp_dir.h"

namespace corvel::test {

class SmallFilesystem {
  public:
    // Mounts a tmpfs of bytes (whole pages of 4 KiB) on a fresh directory, writable by all.
    explicit SmallFilesystem(std::size_t bytes);
    // Unmounts it.
    ~SmallFilesystem();
    SmallFilesystem(const SmallFilesystem&) = delete;
    SmallFilesystem& operator=(const SmallFilesystem&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& why_not() const { return why_not_; }
    std::filesystem::path operator/(std::string_view name) const { return dir_ / "mnt" / name; }

  private:
    TempDir dir_;
    bool mounted_ = false;
    std::string why_not_;
};

}  // namespace corvel::test
