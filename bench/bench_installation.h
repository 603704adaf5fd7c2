// Installations of the product for the benchmarks, made as an administrator makes them: the
// engine's admin tool (`zelio create`, `zelio load`, found beside the running benchmark) builds
// every database; nothing is written into a database file by hand.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace corvel::bench {

// The database that the fix benchmark fixes: its DB record in the standard database names it
// kBenchName with directory kBenchDirectory and prefix kBenchPrefix.
inline constexpr char kBenchName[] = "BENCH";
inline constexpr char kBenchDirectory[] = "bench";
inline constexpr char kBenchPrefix[] = "bnc";

// CODE record `index` of a generated file, in Windows-1252 bytes without trailing blanks. Keys are
// unique for indexes below 12,000,000. One record in `every` qualifies for the fix (kind "S",
// calculation type "M"): with 2, even indexes, so qualifying and other records alternate in key
// order; with 4, one in four. The others do not, half of them by kind and half by calculation
// type. The contents are what a records office keeps:
// descriptions and remarks of varying length with a few accented letters, periods, sentence,
// custody, source and a six-digit security level, and now and then notes behind the security.
std::string code_record(long index, int every = 2);
// How many of the first `records` records qualify.
long qualifying_records(long records, int every = 2);

// Makes a fresh installation under `root` (which must not exist): the standard database
// data/std.sqlite with the DB records "STANDARD" and kBenchName and a CONF "C00" at "500A", and
// the database kBenchDirectory/kBenchPrefix.sqlite with CONF "C00" at "500A" and `records` CODE
// records, one in `every` of them qualifying. Throws std::runtime_error (with the tool's output)
// when anything fails; what was made stays for inspection.
void make_fix_installation(const std::filesystem::path& root, long records, int every = 2);

// Makes a fresh installation under `root` (which must not exist) for the fix of many databases
// at once: the standard database and `databases` - 1 others ("DB01", ... in dbNN/dbs.sqlite),
// each with CONF "C00" at "500A" and `records` CODE records, one in `every` qualifying. Returns
// their names in list order ("STANDARD" first). Throws std::runtime_error when anything fails.
std::vector<std::string> make_many_databases(const std::filesystem::path& root, int databases,
                                             long records, int every = 2);

// Makes a fresh installation of `databases` databases under `root` (which must not exist): the
// standard database ("STANDARD") and databases - 1 others, each in a directory of its own named
// with Windows separators in its DB record as the product writes them. Most are at "500A"; one
// in ten is at "400A", one in ten at "500a", one in twenty has no CONF "C00". Returns how many
// of them qualify for the selection list. Throws std::runtime_error when anything fails.
long make_listing_installation(const std::filesystem::path& root, int databases);

// The admin tool beside the running program.
std::filesystem::path zelio_tool();
// What a run of the admin tool took: wall-clock and processor (user + system) time, and memory.
struct ToolTimes {
    double nanoseconds = 0;
    double cpu_nanoseconds = 0;
    long peak_kb = 0;  // its peak resident memory (ru_maxrss)
};
// Runs the admin tool with ZELIO_DATA_ROOT set to `root`; throws std::runtime_error with its
// output unless it exits with 0.
ToolTimes run_zelio(const std::filesystem::path& root, const std::vector<std::string>& args);

}  // namespace corvel::bench
