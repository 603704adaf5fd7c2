#include "storage/sqlite/sqlite_locks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "common/posix.h"
#include "storage/sqlite/lock_table.h"
#include "storage/storage_error.h"
#include "zelio32.h"

namespace zelio {
namespace {

constexpr off_t kHoldBase = off_t{1} << 62;
constexpr off_t kPresenceByte = kHoldBase - 1;

// Descriptors of database files by device and inode, each lent to one connection at a time.
// A returned one waits, with no lock on it, for the next connection on the same file, and is
// closed only when no connection of the process has that file open any more.
class Descriptors {
  public:
    static Descriptors& instance() {
        static Descriptors* d = new Descriptors();  // never destroyed: used up to the exit
        return *d;
    }

    // A descriptor of the database at `path` for a connection of its own into *fd: 0, or the
    // errno with *fd -1.
    int lend(const std::string& path, std::pair<dev_t, ino_t>* file, int* fd) {
        struct stat st;
        // lstat: a link put in place of the file never lends the descriptor of its target.
        if (lstat(path.c_str(), &st) == 0) {
            std::lock_guard lock(mutex_);
            auto it = inodes_.find({st.st_dev, st.st_ino});
            if (it != inodes_.end() && !it->second.idle.empty()) {
                *fd = it->second.idle.back();
                it->second.idle.pop_back();
                ++it->second.users;
                *file = it->first;
                return 0;
            }
        }
        if (int e = open_retrying(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW, fd)) return e;
        // Filed under the file it really is, should the path have been replaced meanwhile.
        if (fstat(*fd, &st) != 0) {
            int e = errno;
            ::close(*fd);  // nothing is known of it, not even which file it is
            *fd = -1;
            return e;
        }
        std::lock_guard lock(mutex_);
        ++inodes_[{st.st_dev, st.st_ino}].users;
        *file = {st.st_dev, st.st_ino};
        return 0;
    }

    // Takes back a descriptor from lend(), releasing every lock of its description first (to
    // the end of every possible file).
    void take_back(int fd, std::pair<dev_t, ino_t> file) {
        ofd_lock(fd, F_OFD_SETLK, F_UNLCK, kPresenceByte, 0);
        std::lock_guard lock(mutex_);
        Inode& inode = inodes_[file];
        inode.idle.push_back(fd);
        if (--inode.users == 0) close_all(file.first, file.second);
    }

  private:
    struct Inode {
        int users = 0;
        std::vector<int> idle;
    };

    void close_all(dev_t dev, ino_t ino) {
        auto it = inodes_.find({dev, ino});
        for (int fd : it->second.idle) ::close(fd);
        inodes_.erase(it);
    }

    std::mutex mutex_;
    std::map<std::pair<dev_t, ino_t>, Inode> inodes_;
};

class SqliteLocks final : public Locks {
  public:
    SqliteLocks(std::string path, int fd, std::pair<dev_t, ino_t> file)
        : path_(std::move(path)), fd_(fd), file_(file) {}
    ~SqliteLocks() override {
        table_.reset();  // gives up the presence, then the owner entry
        Descriptors::instance().take_back(fd_, file_);
    }

    Result open_table(const std::string& lock_path) {
        std::string error;
        Result r = LockTable::open(lock_path, fd_, kPresenceByte, &table_, &error);
        // The lock table's text names the file, the step and the system's reason.
        if (r != ZELIO_OK) storage_error(r, error);
        return r;
    }

    Result hold(uint64_t hold_id, Mode mode) override {
        return set(hold_id, mode == Mode::kExclusive ? F_WRLCK : F_RDLCK);
    }
    void release(uint64_t hold_id) override { set(hold_id, F_UNLCK); }

    Result lock_record(uint64_t key, uint64_t* token) override {
        if (!table_->attached()) {
            std::string error;
            Result r = table_->attach(&error);
            if (r != ZELIO_OK) return storage_error(r, error);
        }
        int e = 0;
        Result r = table_->lock(key, token, &e);
        if (r == ZELIO_IO_ERROR && table_->broken()) {
            storage_error(r, table_->broken_reason());
        } else if (r == ZELIO_IO_ERROR) {
            storage_error(r, "lock file of database " + path_ + ": a record lock", strerror(e));
        }
        return r;
    }
    void unlock_record(uint64_t key, uint64_t token) override { table_->unlock(key, token); }
    void prefetch_record(uint64_t key) override { table_->prefetch(key); }

  private:
    // The file holds are bytes of the database file from kHoldBase up, one per hold id.
    Result set(uint64_t hold_id, short type) {
        int e = ofd_lock(fd_, F_OFD_SETLK, type, kHoldBase + static_cast<off_t>(hold_id), 1);
        if (e == 0) return ZELIO_OK;
        if (e == EAGAIN || e == EACCES) return ZELIO_LOCKED;
        return storage_error(ZELIO_IO_ERROR, "database " + path_ + ": a file hold", strerror(e));
    }

    std::string path_;
    int fd_;
    std::pair<dev_t, ino_t> file_;
    std::unique_ptr<LockTable> table_;
};

}  // namespace

Result open_sqlite_locks(const std::string& database_path, std::unique_ptr<Locks>* locks) {
    std::pair<dev_t, ino_t> file;
    int fd;
    if (int e = Descriptors::instance().lend(database_path, &file, &fd)) {
        if (e == ENOENT) return ZELIO_NO_DATABASE;
        if (e == ELOOP) {  // put in place of the file since it was selected
            return storage_error(ZELIO_NO_DATABASE, "database " + database_path +
                                                        " is a symbolic link; the engine "
                                                        "opens no database through a link");
        }
        return storage_error(ZELIO_IO_ERROR,
                             "database " + database_path + " cannot be opened for its locks",
                             strerror(e));
    }
    auto l = std::make_unique<SqliteLocks>(database_path, fd, file);
    Result r = l->open_table(database_path + ".lock");
    if (r != ZELIO_OK) return r;
    *locks = std::move(l);
    return ZELIO_OK;
}

}  // namespace zelio
