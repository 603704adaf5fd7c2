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
//   kOwnerByte + i   write-locked by the live owner of entry i while its connection has the
//                    database open; the kernel drops it however the process dies
//   kRecordByte + k  a record lock that found no free slot in its window: the fallback
//
// A key lives in one of the kWindow slots from its home slot ((key >> 40) % slots); its word
// keeps the low 40 bits. Two records share a lock only when their 64-bit keys agree in those
// 40 bits and their windows meet.
//
// A slot whose owner is dead is reclaimed by whoever meets it on a conflict: the owner is dead
// when its entry's generation moved on, or when nobody holds its owner byte any more. Liveness
// is checked only on a conflict (one fcntl F_OFD_GETLK), never on the way to a free slot.
//
// Memory ordering: every load, compare-and-swap and count change on slot words and fallback
// counts is sequentially consistent. Taking a slot is claim-then-look: CAS the free slot to the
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

class LockTable {
  public:
    static constexpr uint64_t kMagic = 0x4b434c4f494c455aULL;  // "ZELIOLCK"
    static constexpr uint32_t kVersion = 1;
    static constexpr uint32_t kOwners = 1023;  // the word has 10 bits for entry + 1
    static constexpr uint32_t kSlots = 8192;
    static constexpr uint32_t kWindow = 8;

    // Opens the lock file `lock_path` of the database whose descriptor is `database_fd`
    // (creating the file, with the owner, group and mode of the database, when there is none)
    // and registers this connection as an owner. `database_fd` carries the connection's
    // presence, a shared lock at `presence_byte`, taken here and released by the caller.
    // ZELIO_IO_ERROR with the reason and the path in *error when the file cannot be opened, has
    // an unknown format, or was deleted or replaced while the database is in use;
    // ZELIO_NO_ROOM when every owner entry belongs to a live connection. Nothing stays open
    // on failure.
    static Result open(const std::string& lock_path, int database_fd, int64_t presence_byte,
                       std::unique_ptr<LockTable>* table, std::string* error);
    // Gives up the entry; every lock of this owner must have been released.
    ~LockTable();
    LockTable(const LockTable&) = delete;
    LockTable& operator=(const LockTable&) = delete;

    // Locks `key` for this owner without waiting; *token says how, for unlock.
    // ZELIO_LOCKED when another live owner holds it, ZELIO_IO_ERROR when the fallback's fcntl
    // fails for another reason.
    Result lock(uint64_t key, uint64_t* token);
    void unlock(uint64_t key, uint64_t token);

    // Clears every slot of a dead owner; returns how many.
    int sweep();
    // Slots in use, by anyone.
    int used() const;
    // Bytes the table takes in the file and in memory.
    size_t size() const { return size_; }

  private:
    struct Header;
    struct Owner;
    struct Slot;

    LockTable() = default;
    Result map(std::string* error);
    Result register_owner(int database_fd, int64_t presence_byte, std::string* error);
    uint64_t word_of(uint64_t key) const;
    uint32_t home_of(uint64_t key) const;
    Slot& slot(uint32_t i) const;
    // Whether the owner of `word` is gone; `known` caches the answers of one sweep by entry.
    bool owner_dead(uint64_t word, std::vector<int8_t>* known = nullptr);
    // Looks at the window of `key` for a claim other than `except` (a slot index, or the slot
    // count for none): LOCKED when a live owner holds it, else OK; reclaims dead owners' slots.
    Result look(uint64_t key, uint32_t except);
    Result lock_byte(uint64_t key, bool lock);

    std::string path_;
    int fd_ = -1;
    void* base_ = nullptr;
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
