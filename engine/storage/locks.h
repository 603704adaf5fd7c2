// File holds and record locks of one connection on one database. Each storage brings its own:
// the SQLite storage keeps them in files beside and in the database
// (storage/sqlite/sqlite_locks.h); a database server would keep them on the server, since memory of
// one machine cannot lock between workstations.
//
// Whatever the implementation, locks never wait, two connections of one process conflict as two
// processes do, and every lock of a process that dies is free at once.
#pragma once

#include <cstdint>
#include <string_view>

#include "storage/storage.h"
#include "zelio32.h"

namespace zelio {

class Locks {
  public:
    enum class Mode { kShared, kExclusive };

    Locks() = default;
    // Releases every hold and record lock still taken.
    virtual ~Locks() = default;
    Locks(const Locks&) = delete;
    Locks& operator=(const Locks&) = delete;

    // Takes or converts this connection's hold `hold_id` (file_hold_id) without waiting.
    // ZELIO_LOCKED when another connection holds a conflicting one (this connection's hold stays
    // as it was), ZELIO_IO_ERROR when the system refuses.
    virtual Result hold(uint64_t hold_id, Mode mode) = 0;
    // Releases the hold `hold_id`, if any.
    virtual void release(uint64_t hold_id) = 0;

    // Locks the record `key` (record_key) exclusively without waiting; *token is what
    // unlock_record needs back. ZELIO_LOCKED when another connection holds it, ZELIO_IO_ERROR when
    // the system refuses, ZELIO_NO_ROOM when the storage has no room for another connection's
    // record locks; *token is unspecified then. A connection locks a key at most once at a
    // time (Database counts repeated locks).
    virtual Result lock_record(uint64_t key, uint64_t* token) = 0;
    virtual void unlock_record(uint64_t key, uint64_t token) = 0;
    // A hint that the record `key` is about to be locked, for a storage that can get ready for
    // it; changes nothing that any call can see. Does nothing by default.
    virtual void prefetch_record(uint64_t /*key*/) {}
    // Whether every hold this connection has taken still stands. A storage whose holds live in
    // a session that can end on its own (a database server's) looks at it here and keeps it
    // busy; once a hold is lost, ZELIO_HOLD_LOST from then on. With `now` false it may skip the
    // look when it looked a moment ago. ZELIO_OK by default: a hold in a file of this machine
    // ends only with the process.
    virtual Result check_holds(bool /*now*/) { return ZELIO_OK; }
};

// The id of the hold on the file (code, subtype): distinct for every file, below 2^48.
uint64_t file_hold_id(std::string_view code, int16_t subtype);
// The id of the database's maintenance hold (io_maintenance): that of a file with an empty
// code, which no file has.
inline constexpr uint64_t kMaintenanceHoldId = 1;
// The 64-bit hash that stands for a record of `table` in the record locks. Part of the SQLite
// lock table's format (LockTable::kVersion): a change to it needs a new version there.
uint64_t record_key(std::string_view table, std::string_view key);

}  // namespace zelio
