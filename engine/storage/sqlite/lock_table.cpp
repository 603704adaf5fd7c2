#include "storage/sqlite/lock_table.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <type_traits>
#include <vector>

#include "common/posix.h"
#include "zelio32.h"

namespace zelio {

// The header page. The first fields are written once, when the table is made, and only read
// after; `unclean` is shared memory like the entries and slots, in a cache line of its own.
struct LockTable::Header {
    uint64_t magic;    // kMagic
    uint32_t version;  // kVersion
    uint32_t owners;   // owner entries
    uint32_t slots;    // slots
    uint32_t window;   // slots a key may live in, from its home slot
    // Registered connections that have not yet closed: raised by register_owner, lowered by
    // leave(). Not 0 with nobody registered means a connection died without closing.
    alignas(64) std::atomic<uint32_t> unclean;
};

struct alignas(64) LockTable::Owner {
    std::atomic<uint64_t> generation;
};

struct alignas(64) LockTable::Slot {
    std::atomic<uint64_t> word;
    std::atomic<uint32_t> fallbacks;
};

namespace {

static_assert(std::atomic<uint64_t>::is_always_lock_free &&
                  std::atomic<uint32_t>::is_always_lock_free,
              "shared between processes, the atomics must not hide a lock in one process");
static_assert(sizeof(std::atomic<uint64_t>) == 8 && sizeof(std::atomic<uint32_t>) == 4,
              "an atomic takes exactly the bytes of its value in the file");

// The file's layout, byte for byte: a change here is a new kVersion.
static_assert(std::is_standard_layout_v<LockTable::Header>);
static_assert(offsetof(LockTable::Header, magic) == 0);
static_assert(offsetof(LockTable::Header, version) == 8);
static_assert(offsetof(LockTable::Header, owners) == 12);
static_assert(offsetof(LockTable::Header, slots) == 16);
static_assert(offsetof(LockTable::Header, window) == 20);
static_assert(offsetof(LockTable::Header, unclean) == 64);
static_assert(sizeof(LockTable::Header) == 128);
static_assert(std::is_standard_layout_v<LockTable::Owner>);
static_assert(offsetof(LockTable::Owner, generation) == 0);
static_assert(sizeof(LockTable::Owner) == 64);
static_assert(std::is_standard_layout_v<LockTable::Slot>);
static_assert(offsetof(LockTable::Slot, word) == 0);
static_assert(offsetof(LockTable::Slot, fallbacks) == 8);
static_assert(sizeof(LockTable::Slot) == 64);
// The fields written once by write_new_table and read by open_file, up to `window`'s end.
constexpr size_t kFixedHeader = offsetof(LockTable::Header, window) + sizeof(uint32_t);

constexpr size_t kPage = 4096;
constexpr off_t kInitByte = (off_t{1} << 40) - 1;
constexpr off_t kOwnerByte = off_t{1} << 40;
constexpr off_t kRecordByte = off_t{1} << 48;
constexpr uint64_t kTagBits = 40;
constexpr uint64_t kTagMask = (uint64_t{1} << kTagBits) - 1;
static_assert(kTagBits == 40, "home_slot takes the bits above the tag");
// A word keeps the low 14 bits of its owner's generation (bits 40 to 53; the entry takes 54 to
// 63). The generation in the entry counts on in 64 bits, so the bits a word keeps wrap after
// 16384 takeovers of one entry: a word a dead owner left 16384 takeovers ago reads as the live
// owner's. That needs the table never cleared meanwhile (some connection live throughout), and
// costs a false conflict at worst on the keys of that word's tag, never a record held twice;
// the slot is reclaimed once that live owner is gone.
constexpr uint64_t kGenerationMask = (uint64_t{1} << 14) - 1;
// The token: slot index + 1 in the low 32 bits, and how else the lock was taken.
constexpr uint64_t kTokenSlot = 0xffffffffULL;
constexpr uint64_t kTokenByte = uint64_t{1} << 32;     // the fallback byte is locked
constexpr uint64_t kTokenCounted = uint64_t{1} << 33;  // counted at the home slot
constexpr int kAttempts = 16;
// The init byte is held by a connection only for the moment it registers or gives an empty file
// its table; it is tried, never waited for, for at most about this long in all.
constexpr int kInitTries = 300;
constexpr long kInitPauseNs = 1000000;
// A lock file that vanishes between the open and the link of a new one, so many times in a row,
// is not being made by a connection of this engine.
constexpr int kCreateTries = 8;

size_t round_up(size_t n) {
    return (n + kPage - 1) / kPage * kPage;
}

size_t layout_size(uint32_t owners, uint32_t slots, size_t* owners_at, size_t* slots_at) {
    static_assert(sizeof(LockTable::Header) <= kPage);
    *owners_at = kPage;
    *slots_at = kPage + round_up(owners * sizeof(LockTable::Owner));
    return *slots_at + slots * sizeof(LockTable::Slot);
}

// The init byte of `fd` write-locked, tried for a bounded time: 0, or errno (EAGAIN when somebody
// held it all that time).
int lock_init_byte(int fd) {
    for (int i = 0;; ++i) {
        int e = ofd_lock(fd, F_OFD_SETLK, F_WRLCK, kInitByte, 1);
        if ((e != EAGAIN && e != EACCES) || i + 1 == kInitTries) return e == EACCES ? EAGAIN : e;
        struct timespec pause = {0, kInitPauseNs};
        nanosleep(&pause, nullptr);
    }
}

// Whether any other description holds a lock on [start, start + length) of `fd`.
bool held_by_another(int fd, off_t start, off_t length) {
    struct flock lock;
    if (ofd_lock(fd, F_OFD_GETLK, F_WRLCK, start, length, &lock) != 0) return true;  // assume so
    return lock.l_type != F_UNLCK;
}

std::string reason(const std::string& path, const std::string& what, int error = 0) {
    std::string text = "lock file " + path + " " + what;
    if (error != 0) text += ": " + std::string(strerror(error));
    return text;
}

// Why a table with nobody registered in it is refused while the database has present connections.
std::string orphaned_reason(const std::string& path) {
    // A process outside the engine that read-locks the presence byte of the database (2^62-1)
    // looks the same as connections that lock in a deleted lock file: both are named.
    return reason(path,
                  "was deleted or replaced while the database is in use; wait until every "
                  "user has left the database (or a process outside this engine holds a "
                  "lock on byte 2^62-1 of the database file)");
}

// Why the init byte could not be had, from lock_init_byte's answer.
std::string init_refused(const std::string& path, int error) {
    if (error == EAGAIN) {
        return reason(path,
                      "is locked by another process (its byte 2^40-1, held longer than any "
                      "connection of this engine holds it)");
    }
    return reason(path, "cannot be locked", error);
}

// The mappings of lock tables in this process, for the SIGBUS handler below. A mapped file that
// is truncated under its mapping (or whose blocks cannot be had on a full file system) raises
// SIGBUS at the next access to a page beyond its end; the handler puts private zero pages in place
// of the whole mapping, so that the access completes, and marks the table broken: the lock that
// was being taken is then refused with an error, as is every later one of that table. A SIGBUS
// anywhere else goes to the handler there was before.
}  // namespace

struct GuardedMapping {
    std::atomic<uintptr_t> base{0};
    std::atomic<size_t> size{0};
    std::atomic<bool> broken{false};
};

namespace {

using Guarded = GuardedMapping;
constexpr int kGuarded = 1024;  // beyond the most tables the connections of a process map
Guarded g_guarded[kGuarded];
struct sigaction g_previous_bus;

void on_bus(int signal, siginfo_t* info, void* context) {
    if (info != nullptr && info->si_code > 0) {  // raised by the kernel for an access
        auto address = reinterpret_cast<uintptr_t>(info->si_addr);
        for (Guarded& g : g_guarded) {
            uintptr_t base = g.base.load(std::memory_order_acquire);
            size_t size = g.size.load(std::memory_order_relaxed);
            if (base == 0 || address < base || address - base >= size) continue;
            // The handler finds the mapping by its address as a number; no pointer was lost.
            // NOLINTNEXTLINE(performance-no-int-to-ptr)
            void* moved = mmap(reinterpret_cast<void*>(base), size, PROT_READ | PROT_WRITE,
                               MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
            if (moved == MAP_FAILED) break;  // cannot be mended: die as without the handler
            g.broken.store(true, std::memory_order_release);
            return;
        }
    }
    if ((g_previous_bus.sa_flags & SA_SIGINFO) != 0) {
        g_previous_bus.sa_sigaction(signal, info, context);
        return;
    }
    if (g_previous_bus.sa_handler == SIG_IGN && (info == nullptr || info->si_code <= 0)) {
        return;  // a signal sent, ignored as asked
    }
    if (g_previous_bus.sa_handler != SIG_DFL && g_previous_bus.sa_handler != SIG_IGN) {
        g_previous_bus.sa_handler(signal);
        return;
    }
    // The default: raised again, pending until this handler returns, it ends the process as it
    // would have ended without the handler.
    struct sigaction fallback = {};
    fallback.sa_handler = SIG_DFL;
    sigaction(signal, &fallback, nullptr);
    raise(signal);
}

void install_bus_handler() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action = {};
        action.sa_sigaction = on_bus;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
        sigemptyset(&action.sa_mask);
        sigaction(SIGBUS, &action, &g_previous_bus);
    });
}

Guarded* guard(void* base, size_t size) {
    install_bus_handler();
    for (Guarded& g : g_guarded) {
        size_t none = 0;
        if (g.size.load(std::memory_order_relaxed) != 0 ||
            !g.size.compare_exchange_strong(none, size))
            continue;
        g.broken.store(false, std::memory_order_relaxed);
        g.base.store(reinterpret_cast<uintptr_t>(base), std::memory_order_release);
        return &g;
    }
    return nullptr;
}

void unguard(Guarded* g) {
    g->base.store(0, std::memory_order_release);
    g->size.store(0, std::memory_order_release);
}

uint32_t test_slots() {
#ifdef ZELIO_TEST_HOOKS
    if (const char* s = std::getenv("ZELIO_TEST_LOCK_SLOTS")) {
        long n = std::strtol(s, nullptr, 10);
        if (n >= 1 && n <= static_cast<long>(LockTable::kSlots)) return static_cast<uint32_t>(n);
    }
#endif
    return LockTable::kSlots;
}

// Writes a new table into `fd` (an empty file): the header and room for every entry and slot.
int write_new_table(int fd) {
    uint32_t slots = test_slots();
    size_t owners_at, slots_at;
    size_t size = layout_size(LockTable::kOwners, slots, &owners_at, &slots_at);
    if (ftruncate(fd, static_cast<off_t>(size)) != 0) return errno;
    // The blocks are allocated now, once, rather than one page at a time under the first writes
    // to each page of the mapping, which the holders of record locks would pay for. Where the
    // file system cannot, the pages are allocated as they are written, as before.
    (void)posix_fallocate(fd, 0, static_cast<off_t>(size));
    // The fixed fields at their offsets; `unclean` and the rest of the page stay zero.
    unsigned char header[kFixedHeader] = {};
    const uint64_t magic = LockTable::kMagic;
    const uint32_t version = LockTable::kVersion, owners = LockTable::kOwners,
                   window = std::min(LockTable::kWindow, slots);
    std::memcpy(header + offsetof(LockTable::Header, magic), &magic, sizeof magic);
    std::memcpy(header + offsetof(LockTable::Header, version), &version, sizeof version);
    std::memcpy(header + offsetof(LockTable::Header, owners), &owners, sizeof owners);
    std::memcpy(header + offsetof(LockTable::Header, slots), &slots, sizeof slots);
    std::memcpy(header + offsetof(LockTable::Header, window), &window, sizeof window);
    if (pwrite(fd, header, sizeof header, 0) != static_cast<ssize_t>(sizeof header)) {
        return errno != 0 ? errno : EIO;
    }
    return 0;
}

}  // namespace

Result LockTable::open(const std::string& lock_path, int database_fd, int64_t presence_byte,
                       std::unique_ptr<LockTable>* table, std::string* error) {
    std::unique_ptr<LockTable> t(new LockTable());
    t->path_ = lock_path;
    t->database_fd_ = database_fd;
    t->presence_byte_ = presence_byte;
    struct stat database;
    if (fstat(database_fd, &database) != 0) {
        *error = reason(lock_path, "cannot be made: the database cannot be examined", errno);
        return ZELIO_IO_ERROR;
    }
    Result r = t->open_file(database, error);
    if (r != ZELIO_OK) return r;
    // A newcomer beside connections that lock in a deleted lock file is told so at once; with
    // nobody present there is nothing to ask (one fcntl). attach() asks again before this
    // connection takes any record lock.
    if (held_by_another(database_fd, presence_byte, 1)) {
        int e = lock_init_byte(t->fd_);
        if (e != 0) {
            *error = init_refused(lock_path, e);
            return ZELIO_IO_ERROR;
        }
        bool orphaned = t->orphaned();
        ofd_lock(t->fd_, F_OFD_SETLK, F_UNLCK, kInitByte, 1);
        if (orphaned) {
            *error = orphaned_reason(lock_path);
            return ZELIO_IO_ERROR;
        }
    }
    *table = std::move(t);
    return ZELIO_OK;
}

// A new lock file is made whole under a name of its own, with the database's owner, group and
// mode, and only then linked into place: nobody ever sees it half made or with the owner and
// umask of whoever came first. OK also when another connection linked its own first.
Result LockTable::make_file(const struct stat& database, std::string* error) {
    std::string temporary = path_ + ".XXXXXX";
    int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        *error = reason(path_, "cannot be created", errno);
        return ZELIO_IO_ERROR;
    }
    if (geteuid() == 0) {
        (void)!fchown(fd, database.st_uid, database.st_gid);
    } else {
        (void)!fchown(fd, static_cast<uid_t>(-1), database.st_gid);  // when we are in it
    }
    int e = fchmod(fd, database.st_mode & 0666) != 0 ? errno : write_new_table(fd);
    // link() makes no file through a link at the new name: EEXIST, as for any file there.
    if (e == 0 && link(temporary.c_str(), path_.c_str()) != 0 && errno != EEXIST) {
        e = errno;
    }
    unlink(temporary.c_str());
    close(fd);
    if (e != 0) {
        *error = reason(path_, "cannot be created", e);
        return ZELIO_IO_ERROR;
    }
    return ZELIO_OK;
}

Result LockTable::open_or_make(const struct stat& database, std::string* error) {
    // O_NOFOLLOW: the lock file is made and written where it stands beside the database, never
    // through a link someone put in its place (a link to a file that root may write would get a
    // table written into it).
    int open_error = 0;
    for (int tries = 0; fd_ < 0; ++tries) {
        open_error = open_retrying(path_.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW, &fd_);
        if (open_error != ENOENT) break;
        if (tries == kCreateTries) {
            *error = reason(path_, "cannot be made: it vanishes each time it is made");
            return ZELIO_IO_ERROR;
        }
        Result r = make_file(database, error);
        if (r != ZELIO_OK) return r;
        // Linked, or another connection linked its own first: open what is there now.
    }
    if (fd_ < 0) {
        *error = open_error == ELOOP
                     ? reason(path_,
                              "is a symbolic link; the engine uses no lock file through a "
                              "link (remove the link)")
                     : reason(path_, "cannot be opened", open_error);
        return ZELIO_IO_ERROR;
    }
    return ZELIO_OK;
}

Result LockTable::give_empty_file_a_table(struct stat* st, std::string* error) {
    // An empty lock file, as earlier versions of the engine left behind: give it a table,
    // once, under the init lock. One emptied while connections lock in it is refused: its
    // table is gone, and with it the record locks they hold.
    int e = lock_init_byte(fd_);
    if (e != 0) {
        *error = init_refused(path_, e);
        return ZELIO_IO_ERROR;
    }
    bool in_use = false;
    if (fstat(fd_, st) == 0 && st->st_size == 0) {
        in_use = held_by_another(fd_, kOwnerByte, kOwners) ||
                 held_by_another(database_fd_, presence_byte_, 1);
        if (!in_use) e = write_new_table(fd_);
    }
    ofd_lock(fd_, F_OFD_SETLK, F_UNLCK, kInitByte, 1);
    if (in_use) {
        *error = reason(path_,
                        "was emptied while the database is in use; wait until every "
                        "user has left the database");
        return ZELIO_IO_ERROR;
    }
    if (e != 0 || fstat(fd_, st) != 0) {
        *error = reason(path_, "cannot be given its table", e != 0 ? e : errno);
        return ZELIO_IO_ERROR;
    }
    return ZELIO_OK;
}

Result LockTable::read_header(const struct stat& st, std::string* error) {
    unsigned char bytes[kFixedHeader];
    if (pread(fd_, bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        *error = reason(path_, "is no lock file of this engine");
        return ZELIO_IO_ERROR;
    }
    struct {
        uint64_t magic;
        uint32_t version, owners, slots, window;
    } header;
    std::memcpy(&header.magic, bytes + offsetof(Header, magic), sizeof header.magic);
    std::memcpy(&header.version, bytes + offsetof(Header, version), sizeof header.version);
    std::memcpy(&header.owners, bytes + offsetof(Header, owners), sizeof header.owners);
    std::memcpy(&header.slots, bytes + offsetof(Header, slots), sizeof header.slots);
    std::memcpy(&header.window, bytes + offsetof(Header, window), sizeof header.window);
    if (header.magic != kMagic) {
        *error = reason(path_, "is no lock file of this engine");
        return ZELIO_IO_ERROR;
    }
    // Within the bounds this engine makes, checked before anything is mapped: a header that
    // claims millions of slots would have every connection map and sweep gigabytes.
    if (header.version != kVersion || header.owners < 1 || header.owners > kOwners ||
        header.slots < 1 || header.slots > kSlots || header.window < 1 || header.window > kWindow ||
        header.window > header.slots) {
        *error = reason(path_, "has a format this engine does not know (version " +
                                   std::to_string(header.version) + ")");
        return ZELIO_IO_ERROR;
    }
    size_t owners_at, slots_at;
    size_t size = layout_size(header.owners, header.slots, &owners_at, &slots_at);
    if (static_cast<size_t>(st.st_size) < size) {
        *error = reason(path_, "is shorter than its table (" + std::to_string(st.st_size) +
                                   " bytes of " + std::to_string(size) +
                                   "): it was cut; wait until every user has left the "
                                   "database, then remove it");
        return ZELIO_IO_ERROR;
    }
    size_ = size;
    owners_ = header.owners;
    slots_ = header.slots;
    window_ = header.window;
    return ZELIO_OK;
}

Result LockTable::open_file(const struct stat& database, std::string* error) {
    Result r = open_or_make(database, error);
    if (r != ZELIO_OK) return r;
    struct stat st;
    if (fstat(fd_, &st) != 0) {
        *error = reason(path_, "cannot be examined", errno);
        return ZELIO_IO_ERROR;
    }
    if (!S_ISREG(st.st_mode)) {
        *error = reason(path_, "is not a regular file");
        return ZELIO_IO_ERROR;
    }
    if (st.st_size == 0) {
        r = give_empty_file_a_table(&st, error);
        if (r != ZELIO_OK) return r;
    }
    return read_header(st, error);
}

bool LockTable::orphaned() {
    // Owners first, then presence: a connection that leaves gives up its presence before its
    // owner byte, and one that registers (under the init lock, held here) takes it after.
    return !held_by_another(fd_, kOwnerByte, owners_) &&
           held_by_another(database_fd_, presence_byte_, 1);
}

Result LockTable::attach(std::string* error) {
    if (registered_) return ZELIO_OK;
    // The file may have been replaced since open() while nobody worked in the database, which
    // does no harm: whoever comes now meets the new one, and so must this connection.
    struct stat now, mine;
    if (stat(path_.c_str(), &now) == 0 && fstat(fd_, &mine) == 0 &&
        (now.st_dev != mine.st_dev || now.st_ino != mine.st_ino)) {
        struct stat database;
        if (fstat(database_fd_, &database) != 0) {
            *error = reason(path_, "cannot be made: the database cannot be examined", errno);
            return ZELIO_IO_ERROR;
        }
        int old = fd_;
        fd_ = -1;
        Result r = open_file(database, error);
        if (r != ZELIO_OK) {
            if (fd_ >= 0) close(fd_);
            fd_ = old;
            return r;
        }
        close(old);
    }
    Result r = map(error);
    if (r == ZELIO_OK) r = register_owner(error);
    if (r != ZELIO_OK) unmap();
    return r;
}

Result LockTable::map(std::string* error) {
    size_t owners_at, slots_at;
    layout_size(owners_, slots_, &owners_at, &slots_at);
    // Cut since open() read its header, the file would fault under the first access.
    struct stat st;
    if (fstat(fd_, &st) != 0) {
        *error = reason(path_, "cannot be examined", errno);
        return ZELIO_IO_ERROR;
    }
    if (static_cast<size_t>(st.st_size) < size_) {
        *error = reason(path_,
                        "was cut while the database is in use; wait until every user "
                        "has left the database");
        return ZELIO_IO_ERROR;
    }
    // Blocks for every page, so that no write to the mapping needs one later from a file system
    // that may have filled up meanwhile (a lock file made before its blocks were allocated, or
    // where they could not be). Allocated blocks stay as they are: a table in use is unchanged.
    if (fallocate(fd_, 0, 0, static_cast<off_t>(size_)) != 0 &&
        (errno == ENOSPC || errno == EDQUOT)) {
        *error = reason(path_, "cannot be given its blocks", errno);
        return ZELIO_IO_ERROR;
    }
    void* base = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    if (base == MAP_FAILED) {
        *error = reason(path_, "cannot be mapped", errno);
        return ZELIO_IO_ERROR;
    }
    // Every page of the table faulted in, writable, in one call, instead of a fault at the first
    // lock taken in each page (a walk meets them all). Older kernels refuse the advice; the pages
    // are then faulted in as they are touched. EFAULT: a page would have raised SIGBUS (the file
    // was cut, or has no blocks and the file system none left).
    if (madvise(base, size_, MADV_POPULATE_WRITE) != 0 && errno == EFAULT) {
        munmap(base, size_);
        *error = reason(path_,
                        "cannot be mapped: its pages cannot be had (cut, or the file "
                        "system is full)");
        return ZELIO_IO_ERROR;
    }
    guard_ = guard(base, size_);
    if (guard_ == nullptr) {
        munmap(base, size_);
        *error = reason(path_, "cannot be mapped: this process maps too many lock tables");
        return ZELIO_NO_ROOM;
    }
    base_ = base;
    unclean_ = &static_cast<Header*>(base)->unclean;
    owner_base_ = reinterpret_cast<Owner*>(static_cast<char*>(base) + owners_at);
    slot_base_ = reinterpret_cast<Slot*>(static_cast<char*>(base) + slots_at);
#ifdef ZELIO_TEST_HOOKS
    stop_after_claim_ = std::getenv("ZELIO_TEST_STOP_AFTER_CLAIM") != nullptr;
#endif
    return ZELIO_OK;
}

void LockTable::unmap() {
    if (guard_ != nullptr) unguard(guard_);
    guard_ = nullptr;
    if (base_ != nullptr) munmap(base_, size_);
    base_ = nullptr;
    unclean_ = nullptr;
    owner_base_ = nullptr;
    slot_base_ = nullptr;
}

bool LockTable::broken() const {
    return guard_ != nullptr && guard_->broken.load(std::memory_order_acquire);
}

std::string LockTable::broken_reason() const {
    return reason(path_,
                  "was cut under this connection (or its blocks were lost): the record "
                  "locks in it are void; no record lock is taken through it any more");
}

void LockTable::clear() {
    // Nobody uses the database, and a connection died without closing (register_owner): whatever
    // the slots and counts say was left by dead processes. Relaxed stores suffice: nobody else
    // reads the table while the init byte is held and no owner is live, and the kernel's lock
    // operations on the owner and presence bytes that follow (fcntl, a system call) order
    // these stores before any access of a connection that registers after this one.
    for (uint32_t i = 0; i < slots_; ++i) {
        slot(i).word.store(0, std::memory_order_relaxed);
        slot(i).fallbacks.store(0, std::memory_order_relaxed);
    }
    unclean_->store(0);
}

Result LockTable::become_owner(uint32_t entry, std::string* error) {
    // Present only once the owner byte is held (register_owner).
    int e = ofd_lock(database_fd_, F_OFD_SETLK, F_RDLCK, presence_byte_, 1);
    if (e != 0) {
        ofd_lock(fd_, F_OFD_SETLK, F_UNLCK, kOwnerByte + entry, 1);
        *error = reason(path_, "cannot be used: the database refuses a lock", e);
        return ZELIO_IO_ERROR;
    }
    entry_ = entry;
    generation_ = (owner_base_[entry].generation.fetch_add(1, std::memory_order_seq_cst) + 1) &
                  kGenerationMask;
    unclean_->fetch_add(1);
    registered_ = true;
    if (broken()) {
        *error = broken_reason();
        leave();
        return ZELIO_IO_ERROR;
    }
    // A connection that came by the path of a file deleted meanwhile would lock apart from
    // those that come by the new one.
    struct stat now, mine;
    if (stat(path_.c_str(), &now) != 0 || fstat(fd_, &mine) != 0 || now.st_dev != mine.st_dev ||
        now.st_ino != mine.st_ino) {
        *error = reason(path_, "was deleted or replaced while opening it");
        leave();
        return ZELIO_IO_ERROR;
    }
    return ZELIO_OK;
}

Result LockTable::register_owner(std::string* error) {
    // Registering is serialised: a newcomer either sees every connection registered before it or
    // none that has not registered its presence yet.
    int e = lock_init_byte(fd_);
    if (e != 0) {
        *error = init_refused(path_, e);
        return ZELIO_IO_ERROR;
    }
    struct Unlock {
        int fd;
        ~Unlock() { ofd_lock(fd, F_OFD_SETLK, F_UNLCK, kInitByte, 1); }
    } unlock{fd_};

    bool owners_live = held_by_another(fd_, kOwnerByte, owners_);
    if (!owners_live && held_by_another(database_fd_, presence_byte_, 1)) {  // see orphaned()
        // Connections work in the database, yet none of them in this table: they hold their
        // locks in a lock file that has since been deleted or replaced.
        *error = orphaned_reason(path_);
        return ZELIO_IO_ERROR;
    }
    if (!owners_live && unclean_->load() != 0) clear();
    for (uint32_t i = 0; i < owners_; ++i) {
        e = ofd_lock(fd_, F_OFD_SETLK, F_WRLCK, kOwnerByte + i, 1);
        if (e == EAGAIN || e == EACCES) continue;  // a live owner's
        if (e != 0) {
            *error = reason(path_, "cannot be locked", e);
            return ZELIO_IO_ERROR;
        }
        return become_owner(i, error);
    }
    *error = reason(path_, "has no room for another connection (" + std::to_string(owners_) +
                               " work in the database)");
    return ZELIO_NO_ROOM;
}

void LockTable::leave() {
    if (!registered_) return;
    // Presence before the owner byte (see register_owner).
    ofd_lock(database_fd_, F_OFD_SETLK, F_UNLCK, presence_byte_, 1);
    unclean_->fetch_sub(1);
    ofd_lock(fd_, F_OFD_SETLK, F_UNLCK, kOwnerByte + entry_, 1);
    registered_ = false;
}

LockTable::~LockTable() {
    // The connection has released every record lock (Database does): it leaves nothing behind.
    leave();
    unmap();
    if (fd_ >= 0) close(fd_);  // drops any fallback bytes
}

LockTable::Slot& LockTable::slot(uint32_t i) const {
    return slot_base_[i];
}

uint64_t LockTable::word_of(uint64_t key) const {
    return (uint64_t{entry_ + 1} << 54) | (generation_ << kTagBits) | (key & kTagMask);
}

bool LockTable::owner_dead(uint64_t word, std::vector<int8_t>* known) {
    uint32_t entry = static_cast<uint32_t>(word >> 54) - 1;
    uint64_t generation = (word >> kTagBits) & kGenerationMask;
    if (entry >= owners_) return true;  // no owner could have written it
    if (entry == entry_) return generation != generation_;
    if ((owner_base_[entry].generation.load(std::memory_order_acquire) & kGenerationMask) !=
        generation)
        return true;
    if (known != nullptr && (*known)[entry] != 0) return (*known)[entry] < 0;
    bool dead = !held_by_another(fd_, kOwnerByte + entry, 1);
    if (known != nullptr) (*known)[entry] = dead ? -1 : 1;
    return dead;
}

Result LockTable::look(uint64_t key, uint32_t except) {
    uint32_t home = home_slot(key, slots_);
    for (uint32_t j = 0; j < window_; ++j) {
        uint32_t i = (home + j) % slots_;
        if (i == except) continue;
        uint64_t w = slot(i).word.load();
        if (w == 0 || (w & kTagMask) != (key & kTagMask)) continue;
        if (!owner_dead(w)) return ZELIO_LOCKED;
        slot(i).word.compare_exchange_strong(w, 0);
    }
    return ZELIO_OK;
}

Result LockTable::lock_byte(uint64_t key, bool lock, int* error) {
    // The fallback bytes lie from 2^48 up, beyond the init and owner bytes, and the key's top
    // 62 bits place them: off_t is signed, so 2^48 + (key >> 2) stays below 2^63 for every key.
    // Keys that agree in those 62 bits share a byte (a needless conflict, never a missed one).
    int e = ofd_lock(fd_, F_OFD_SETLK, lock ? F_WRLCK : F_UNLCK,
                     kRecordByte + static_cast<off_t>(key >> 2), 1);
    if (e == 0) return ZELIO_OK;
    if (e == EAGAIN || e == EACCES) return ZELIO_LOCKED;
    *error = e;
    return ZELIO_IO_ERROR;
}

inline Result LockTable::take(uint64_t key, uint64_t* token, int* error) {
    const uint64_t mine = word_of(key);
    const uint32_t home = home_slot(key, slots_);
    Slot& home_slot = slot(home);
    bool swept = false;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        uint32_t free_slot = slots_;
        for (uint32_t j = 0; j < window_; ++j) {
            uint32_t i = (home + j) % slots_;
            uint64_t w = slot(i).word.load();
            if (w == 0) {
                if (free_slot == slots_) free_slot = i;
                continue;
            }
            if ((w & kTagMask) != (key & kTagMask)) continue;
            if (!owner_dead(w)) return ZELIO_LOCKED;
            if (slot(i).word.compare_exchange_strong(w, 0) && free_slot == slots_) free_slot = i;
        }
        if (free_slot == slots_) {
            if (!swept) {  // the window is full: dead owners' slots may be in it
                swept = true;
                if (sweep() > 0) continue;
            }
            // The fallback: a byte lock of its own, announced at the home slot first.
            home_slot.fallbacks.fetch_add(1);
            Result r = look(key, slots_);
            if (r == ZELIO_OK) r = lock_byte(key, true, error);
            if (r != ZELIO_OK) {
                home_slot.fallbacks.fetch_sub(1);
                return r;
            }
            *token = kTokenByte | kTokenCounted;
            return ZELIO_OK;
        }
        uint64_t expected = 0;
        if (!slot(free_slot).word.compare_exchange_strong(expected, mine)) continue;
        if (stop_after_claim_) raise(SIGSTOP);
        // Another connection may have claimed the key in another slot of the window meanwhile:
        // whoever sees the other gives way, and tries again.
        Result r = look(key, free_slot);
        if (r == ZELIO_OK && home_slot.fallbacks.load() > 0) {
            r = lock_byte(key, true, error);
            if (r == ZELIO_OK) {
                *token = kTokenByte | (free_slot + 1);
                return ZELIO_OK;
            }
            expected = mine;
            slot(free_slot).word.compare_exchange_strong(expected, 0);
            return r;
        }
        if (r == ZELIO_OK) {
            *token = free_slot + 1;
            return ZELIO_OK;
        }
        expected = mine;
        slot(free_slot).word.compare_exchange_strong(expected, 0);
        sched_yield();
    }
    return ZELIO_LOCKED;
}

Result LockTable::lock(uint64_t key, uint64_t* token, int* error) {
    *error = 0;
    Result r = take(key, token, error);
    // A SIGBUS met on the way, or before (the file was cut), left private pages where the table
    // was: what was taken there holds against nobody. The handler ran in this thread, on its own
    // access, so a relaxed load sees its mark; and only this connection uses the table.
    if (guard_->broken.load(std::memory_order_relaxed)) [[unlikely]] {
        if (r == ZELIO_OK) unlock(key, *token);
        return ZELIO_IO_ERROR;
    }
    return r;
}

void LockTable::unlock(uint64_t key, uint64_t token) {
    if ((token & kTokenSlot) != 0) {
        uint64_t expected = word_of(key);
        slot(static_cast<uint32_t>((token & kTokenSlot) - 1))
            .word.compare_exchange_strong(expected, 0);
    }
    if ((token & kTokenByte) != 0) {
        int ignored;  // an unlock the kernel refuses leaves nothing for the caller to mend
        lock_byte(key, false, &ignored);
    }
    if ((token & kTokenCounted) != 0) slot(home_slot(key, slots_)).fallbacks.fetch_sub(1);
}

void LockTable::prefetch(uint64_t key) const {
    if (!registered_) return;
    const uint32_t home = home_slot(key, slots_);
    for (uint32_t j = 0; j < window_; ++j) __builtin_prefetch(&slot((home + j) % slots_), 1);
}

int LockTable::sweep() {
    int cleared = 0;
    std::vector<int8_t> known(owners_, 0);
    for (uint32_t i = 0; i < slots_; ++i) {
        uint64_t w = slot(i).word.load();
        if (w != 0 && owner_dead(w, &known) && slot(i).word.compare_exchange_strong(w, 0))
            ++cleared;
    }
    return cleared;
}

}  // namespace zelio
