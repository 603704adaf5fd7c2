#include "locks.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "zelio32.h"

namespace zelio {
namespace {

// File slots take the four code bytes and the sub-type: below 2^48. Record slots lie above.
constexpr uint64_t kRecordBase = uint64_t{1} << 48;
constexpr uint64_t kRecordSpan = uint64_t{1} << 62;

uint64_t fnv1a(uint64_t hash, std::string_view bytes) {
    for (unsigned char c : bytes) {
        hash ^= c;
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

}  // namespace

Result LockFile::open(const std::string& database_path, std::unique_ptr<LockFile>* lock_file) {
    std::string path = database_path + ".lock";
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return ZELIO_IO_ERROR;
    lock_file->reset(new LockFile(fd));
    return ZELIO_OK;
}

LockFile::~LockFile() {
    ::close(fd_);
}

Result LockFile::try_lock(uint64_t slot, Mode mode) {
    struct flock lock = {};
    lock.l_type = mode == Mode::kExclusive ? F_WRLCK : F_RDLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = static_cast<off_t>(slot);
    lock.l_len = 1;
    int rc;
    do {
        rc = fcntl(fd_, F_OFD_SETLK, &lock);
    } while (rc < 0 && errno == EINTR);
    if (rc == 0) return ZELIO_OK;
    return static_cast<Result>((errno == EAGAIN || errno == EACCES) ? ZELIO_LOCKED
                                                                    : ZELIO_IO_ERROR);
}

void LockFile::unlock(uint64_t slot) {
    struct flock lock = {};
    lock.l_type = F_UNLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = static_cast<off_t>(slot);
    lock.l_len = 1;
    while (fcntl(fd_, F_OFD_SETLK, &lock) < 0 && errno == EINTR) {
    }
}

uint64_t LockFile::file_slot(std::string_view code, int16_t subtype) {
    uint64_t slot = 0;
    for (size_t i = 0; i < 4; ++i) {
        slot = (slot << 8) | (i < code.size() ? static_cast<unsigned char>(code[i]) : 0);
    }
    return (slot << 16) | static_cast<uint16_t>(subtype);
}

uint64_t LockFile::record_slot(std::string_view table, std::string_view key) {
    uint64_t hash = fnv1a(0xcbf29ce484222325ULL, table);
    hash = fnv1a(hash ^ 0xff, key);
    // A final mix, so that keys differing only in their last bytes spread over the whole span.
    hash ^= hash >> 33;
    hash *= 0xff51afd7ed558ccdULL;
    hash ^= hash >> 33;
    return kRecordBase + hash % kRecordSpan;
}

}  // namespace zelio
