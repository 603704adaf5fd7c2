// The storage on an SQLite file, in WAL mode. Every statement runs in its own implicit
// transaction and is reset before the call returns, so a connection never holds a read snapshot
// or a write lock between calls.
#pragma once

#include <memory>
#include <string>

#include "storage/storage.h"

struct sqlite3;

namespace zelio {

// Has SQLite wipe the memory it gives back (the UID file's records pass through it). Only
// possible before SQLite's first use in the process: whoever opens a database file first calls it.
void use_wiping_memory();

// Opens the engine database at `path` (which must exist and hold zelio_files) into *storage.
// ZELIO_NO_DATABASE when the file is missing or is no engine database; nothing stays open on
// failure. synchronous is NORMAL, or FULL when $ZELIO_SYNCHRONOUS says FULL.
Result open_sqlite_storage(const std::string& path, std::unique_ptr<Storage>* storage);

}  // namespace zelio
