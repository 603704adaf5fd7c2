// File holds and record locks, shared by every process and every connection that works on one
// database. They are open-file-description locks on a lock file beside the database: each
// connection has its own description, so two connections of one process conflict like two
// processes, and the kernel drops every lock of a process that dies.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "storage/storage.h"

namespace zelio {

class LockFile {
  public:
    enum class Mode { kShared, kExclusive };

    // Opens (creating it when needed) the lock file of the database at `database_path`.
    // ZELIO_IO_ERROR when it cannot be opened for writing; nothing stays open then.
    static Result open(const std::string& database_path, std::unique_ptr<LockFile>* lock_file);
    // Closing the description releases every lock taken through it.
    ~LockFile();
    LockFile(const LockFile&) = delete;
    LockFile& operator=(const LockFile&) = delete;

    // Takes or converts the lock on `slot` without waiting. ZELIO_LOCKED when another connection
    // holds a conflicting lock (the lock this connection had stays as it was), ZELIO_IO_ERROR
    // when the system refuses. Locks of this connection never conflict with each other.
    Result try_lock(uint64_t slot, Mode mode);
    // Releases the lock on `slot`, if any.
    void unlock(uint64_t slot);

    // The slot of the file (code, subtype): distinct for every file.
    static uint64_t file_slot(std::string_view code, int16_t subtype);
    // The slot of a record of `table`: above every file slot; two records share one only by a
    // 64-bit hash collision.
    static uint64_t record_slot(std::string_view table, std::string_view key);

  private:
    explicit LockFile(int fd) : fd_(fd) {}
    int fd_;
};

}  // namespace zelio
