#include "tests/support/small_filesystem.h"

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace corvel::test {

SmallFilesystem::SmallFilesystem(std::size_t bytes) {
    const std::filesystem::path mount_point = dir_.path() / "mnt";
    std::filesystem::create_directory(mount_point);
    if (::geteuid() != 0) {
        why_not_ = "mounting a small tmpfs needs root";
        return;
    }
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0777";
    if (::mount("tmpfs", mount_point.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) !=
        0) {
        why_not_ = std::string("cannot mount a small tmpfs: ") + std::strerror(errno);
        return;
    }
    mounted_ = true;
}

SmallFilesystem::~SmallFilesystem() {
    if (mounted_) ::umount2((dir_.path() / "mnt").c_str(), MNT_DETACH);
}

}  // namespace corvel::test
