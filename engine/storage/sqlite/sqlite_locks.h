// The locks of the SQLite storage.
//
// File holds are open-file-description locks on bytes of the database file itself, from
// kHoldBase (2^62) up: SQLite locks bytes from 2^30 (its pending byte) to 2^30 + 511 and writes
// no byte beyond 2^48 (its largest page count times its largest page), so nothing of SQLite
// touches them, and deleting a file beside the database cannot separate them from it. The byte
// below kHoldBase carries every connection's presence (a shared lock).
//
// The description comes from a descriptor of the database file that this process keeps open
// until the last engine connection of the process has closed its SQLite connection to that
// file: closing any descriptor of a file drops every POSIX lock of the process on it, and
// SQLite's own locks are POSIX locks. Open-file-description locks go only with their own
// description, so SQLite closing its descriptors never drops ours.
//
// Record locks live in the shared table of the lock file P.sqlite.lock (lock_table.h).
#pragma once

#include <memory>
#include <string>

#include "storage/locks.h"

namespace zelio {

// The locks of one connection on the SQLite database at `database_path`, which must exist.
// ZELIO_NO_DATABASE when there is no such file; ZELIO_IO_ERROR (a line at trace level 0 names
// the file and the reason) when the database cannot be opened for writing or its lock file
// cannot be used. The connection joins the record-lock table with its first record lock, which
// may therefore also answer ZELIO_IO_ERROR (the lock file was deleted or replaced meanwhile) or
// ZELIO_NO_ROOM (the table has no room for another connection), with such a trace line. Nothing
// stays open on failure.
//
// The Locks must outlive the connection's SQLite storage on the same file (see above).
Result open_sqlite_locks(const std::string& database_path, std::unique_ptr<Locks>* locks);

}  // namespace zelio
