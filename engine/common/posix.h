// The system calls the engine retries when a signal interrupts them, written once. Each answers
// the error it met (an errno value, 0 for none) instead of leaving it in errno, where the next
// call of anything could change it before the caller looks.
#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <cerrno>

namespace zelio {

// open(2) of `path` with `flags` (and `mode` for a file it creates), retried on EINTR: 0 with
// the descriptor in *fd, else the errno with *fd -1.
inline int open_retrying(const char* path, int flags, int* fd, mode_t mode = 0) {
    do {
        *fd = ::open(path, flags, mode);
    } while (*fd < 0 && errno == EINTR);
    return *fd < 0 ? errno : 0;
}

// One open-file-description lock operation (`command` F_OFD_SETLK or F_OFD_GETLK, `type`
// F_RDLCK, F_WRLCK or F_UNLCK) on the bytes [start, start + length) of `fd` (length 0: to the end
// of every possible file), retried on EINTR: 0, or the errno (EAGAIN or EACCES when another
// description holds a conflicting lock). *out, when given, receives the lock as the kernel left
// it: for F_OFD_GETLK, the conflicting lock or F_UNLCK.
inline int ofd_lock(int fd, int command, short type, off_t start, off_t length,
                    struct flock* out = nullptr) {
    struct flock lock = {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = start;
    lock.l_len = length;
    int rc;
    do {
        rc = ::fcntl(fd, command, &lock);
    } while (rc < 0 && errno == EINTR);
    if (out != nullptr) *out = lock;
    return rc == 0 ? 0 : errno;
}

}  // namespace zelio
