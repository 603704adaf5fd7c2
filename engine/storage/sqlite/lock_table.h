// The record locks of every connection on one SQLite database, in a table that every process
// maps from the lock file beside the database (P.sqlite.lock). Taking and releasing a record
// lock that nobody else holds is one compare-and-swap in that memory, with no system call.
//
// The file: a header page, the owner entries, then the slots; every entry and slot is a cache
// line of its own, so connections working on different records never share a line.
//   header   magic "ZELIOLCK", format version, owner count, slot count (checked on open); and
//            in a line of its own the count of registered connections that have not yet closed:
//            a newcomer that finds nobody alive clears the slots only when it is not 0, so a
//            database opened and closed in turn never writes its table
//   owner i  its generation, raised by each connection that takes the entry over
//   slot     a record lock: its word, (owner entry + 1) << 54 | generation << 40 | key tag,
//            0 when free; and the count of fallback locks (below) whose key has its home here
// Byte locks on the file (open-file-description locks, far beyond its data):
//   kInitByte        write-locked for the moment a connection registers, so that registering
//                    and clearing the table of a database nobody uses never overlap
//   kOwnerByte + i   write-locked by the live owner of entry i from its first record lock until
//                    its connection closes the database; the kernel drops it however the
//                    process dies
//   kRecordByte + k  a record lock that found no free slot in its window: the fallback
// A registered connection also holds a shared lock on a presence byte of the database file,
// taken after its owner byte and given up before it. A database with a present connection and
// no live owner in this file is therefore worked in through a lock file that has since been
// deleted or replaced; open() and attach() refuse it, the latter under kInitByte, where the
// answer is final.
//
// Nothing of the file is trusted before it is checked: the file is opened without following a
// link, its header must be within the sizes this engine makes, its size must hold the table when
// it is mapped, and the register byte is tried for a bounded time, never waited for. A file cut
// under the mapping raises SIGBUS at the next access; the library's handler (lock_table.cpp) puts
// private zero pages in its place and marks the table broken, and every lock() from then on
// fails. An empty file is given a table only while nobody is registered in it or present.
//
// A key lives in one of the kWindow slots from its home slot (home_slot: (key >> 40) % slots);
// its word keeps the low 40 bits. Two records share a lock only when their 64-bit keys agree in
// those 40 bits and their windows meet.
//
// A slot whose owner is dead is reclaimed by whoever meets it on a conflict: the owner is dead
// when its entry's generation moved on, or when nobody holds its owner byte any more. Liveness
// is checked only on a conflict (one fcntl F_OFD_GETLK), never on the way to a free slot.
//
// Memory ordering: every load, compare-and-swap and count change on slot words and fallback
// counts is sequentially consistent, but for the clearing of a table that nobody uses
// (register_owner, under the init byte). Taking a slot is claim-then-look: CAS the free slot to the
// own word, then look for another claim of the same key in the window and at the home slot's
// fallback count. A fallback is count-then-look: raise the home's count, then look for the key
// in the window, then take the byte. In the single total order of those operations, of two
// connections going for one key at least one sees the other, so they never both hold it. The
// generation is raised (fetch_add, sequentially consistent) before the new owner writes any
// word, and read with acquire by whoever checks a word of that entry.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "storage/storage.h"

namespace zelio {

struct GuardedMapping;

class LockTable {
  public:
    static constexpr uint64_t kMagic = 0x4b434c4f494c455aULL;  // "ZELIOLCK"
    // The format of the file and of what every process computes to find its way in it: the
    // layout (Header, Owner, Slot), the word and the token, the byte locks, record_key()
    // (storage/locks.h), which decides which records share a lock, and home_slot(). Two engines
    // that differ in any of them would each lock a record where the other does not look, so a
    // change to any is a new version. A table of another version is refused with an error that
    // names the file, which is left as it is; once every user of the other engine has left the
    // database, removing the file lets this engine make its own. tests/engine/storage pins
    // record_key and home_slot of known keys.
    static constexpr uint32_t kVersion = 1;
    static constexpr uint32_t kOwners = 1023;  // the word has 10 bits for entry + 1
    static constexpr uint32_t kSlots = 8192;
    static constexpr uint32_t kWindow = 8;

    // Opens the lock file `lock_path` of the database whose descriptor is `database_fd`
    // (creating the file, with the owner, group and mode of the database, when there is none)
    // and checks its header. The connection is not yet an owner: attach() makes it one when it
    // first locks a record, so that a connection that only reads (the database list opens every
    // database for one read) neither maps the table nor registers. `database_fd` carries the
    // presence of registered connections, a shared lock at `presence_byte`, taken by attach()
    // and given up by the table when it is destroyed; the descriptor must outlive the table.
    // ZELIO_IO_ERROR with the reason and the path in *error when the file cannot be opened or has
    // an unknown format, or when connections are present in the database while nobody is
    // registered in this file (it was deleted or replaced under them). Nothing stays open on
    // failure.
    static Result open(const std::string& lock_path, int database_fd, int64_t presence_byte,
                       std::unique_ptr<LockTable>* table, std::string* error);
    // Maps the table and registers this connection as an owner; lock() needs it first.
    // ZELIO_IO_ERROR (reason in *error) when the table cannot be mapped or the lock file was
    // deleted or replaced while the database is in use; ZELIO_NO_ROOM when every owner entry
    // belongs to a live connection. After a failure the table stays as open() left it.
    Result attach(std::string* error);
    bool attached() const { return registered_; }
    // Gives up the entry; every lock of this owner must have been released.
    ~LockTable();
    LockTable(const LockTable&) = delete;
    LockTable& operator=(const LockTable&) = delete;

    // Locks `key` for this owner without waiting; *token says how, for unlock. Only attached.
    // ZELIO_LOCKED when another live owner holds it, ZELIO_IO_ERROR when the fallback's fcntl
    // fails for another reason (its errno in *error; 0 in every other case) or the table is
    // broken().
    Result lock(uint64_t key, uint64_t* token, int* error);
    // Whether the file was cut under the mapping (a SIGBUS met in it): the table is then private
    // zero pages, and every lock() from then on fails. broken_reason() says so, naming the file.
    bool broken() const;
    std::string broken_reason() const;
    void unlock(uint64_t key, uint64_t token);
    // A hint that `key` is about to be locked: starts loading its window of slots into the
    // processor's cache. Changes nothing; does nothing while not attached.
    void prefetch(uint64_t key) const;

    // Clears every slot of a dead owner; returns how many.
    int sweep();
    // Bytes the table takes in the file and in memory.
    size_t size() const { return size_; }

    // The slot where the window of `key` begins in a table of `slots` slots: the key's bits above
    // those its word keeps, so that keys sharing a word spread over the table.
    static uint32_t home_slot(uint64_t key, uint32_t slots) {
        return static_cast<uint32_t>((key >> 40) % slots);
    }

    // The file's parts, laid out in lock_table.cpp, where static_asserts pin every offset.
    struct Header;
    struct Owner;
    struct Slot;

  private:
    LockTable() = default;
    // Opens (or makes) the file at path_ and reads its header into the sizes below, in steps:
    Result open_file(const struct stat& database, std::string* error);
    // fd_ on the file at path_, made first when there is none;
    Result open_or_make(const struct stat& database, std::string* error);
    Result make_file(const struct stat& database, std::string* error);
    // an empty file (as older engines left) given its table, unless connections lock in it;
    Result give_empty_file_a_table(struct stat* st, std::string* error);
    // the header checked against what this engine makes, and the sizes taken from it.
    Result read_header(const struct stat& st, std::string* error);
    // Whether connections work in the database while nobody is registered in this file.
    bool orphaned();
    Result map(std::string* error);
    void unmap();
    // Registers under the init byte: refuses an orphaned table, clears one a dead connection
    // left unclean, and takes the first owner entry nobody holds.
    Result register_owner(std::string* error);
    // Every slot and count zero, in a table nobody else uses.
    void clear();
    // Takes `entry`, whose owner byte this connection has just locked: presence, generation.
    Result become_owner(uint32_t entry, std::string* error);
    // Gives up the presence and the owner entry; the mapping and the file stay.
    void leave();
    uint64_t word_of(uint64_t key) const;
    Slot& slot(uint32_t i) const;
    // Whether the owner of `word` is gone; `known` caches the answers of one sweep by entry.
    bool owner_dead(uint64_t word, std::vector<int8_t>* known = nullptr);
    // Looks at the window of `key` for a claim other than `except` (a slot index, or the slot
    // count for none): LOCKED when a live owner holds it, else OK; reclaims dead owners' slots.
    Result look(uint64_t key, uint32_t except);
    // The fallback byte of `key`: OK, LOCKED, or IO_ERROR with the errno in *error.
    Result lock_byte(uint64_t key, bool lock, int* error);
    [[gnu::always_inline]] inline Result take(uint64_t key, uint64_t* token, int* error);

    std::string path_;
    int fd_ = -1;
    int database_fd_ = -1;
    int64_t presence_byte_ = 0;
    void* base_ = nullptr;
    GuardedMapping* guard_ = nullptr;  // this mapping's entry for the SIGBUS handler
    std::atomic<uint32_t>* unclean_ = nullptr;
    bool registered_ = false;
    Owner* owner_base_ = nullptr;
    Slot* slot_base_ = nullptr;
    size_t size_ = 0;
    uint32_t owners_ = 0, slots_ = 0, window_ = 0;
    uint32_t entry_ = 0;  // this owner's entry
    uint64_t generation_ = 0;
    bool stop_after_claim_ = false;  // a test hook
};

}  // namespace zelio
