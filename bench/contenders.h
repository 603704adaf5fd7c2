// What the benchmark measures, each meant to run alone in a process of its own so that its peak
// memory is its own: the program's fix and listing through the record layer and the engine, and
// plain SQLite programs doing the same work on the same files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace corvel::bench {

struct Measurement {
    double nanoseconds = 0;      // the work alone: no process start, no set-up of the connection
    double cpu_nanoseconds = 0;  // user and system time of the process during the work
    long examined = 0;           // records walked, or databases listed
    long rewritten = 0;          // records rewritten
};

// convertdb of kBenchName in the installation at `root`, through a connection made as init0
// makes it, with the fix log written to `log`. Throws std::runtime_error unless the database
// was fixed.
Measurement program_fix(const std::filesystem::path& root, const std::filesystem::path& log);

// The same change made by a plain SQLite program on the CODE table of `database`: it walks the
// table in key order, one lookup of the next key per record, and rewrites each qualifying
// record (kind "S", calculation type "M", letter case ignored) with its nine kept fields and
// blanks elsewhere, trailing blanks removed as the engine stores them. WAL journal and the
// engine's synchronous setting. Commits each UPDATE on its own, or everything in one transaction.
Measurement plain_fix(const std::filesystem::path& database, bool one_transaction);

// build_database_list over the installation at `root`, file 26 of the standard database open as
// Main leaves it. `examined` is the number of databases listed.
Measurement program_listing(const std::filesystem::path& root);

// The same list made by a plain SQLite program: it reads the DB table of data/std.sqlite in key
// order, opens each database file, reads its CONF record "C00" and closes it again.
Measurement plain_listing(const std::filesystem::path& root);

// A digest of the CODE table of `database` (keys and stored records in key order), to check
// that two contenders left the same data behind.
uint64_t code_table_digest(const std::filesystem::path& database);

}  // namespace corvel::bench
