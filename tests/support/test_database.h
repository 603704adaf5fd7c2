// Databases for tests against the real engine, written straight in the engine's documented
// storage layout (README: one SQLite file per database, zelio_files and one table per file).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace corvel::test {

struct TestFile {
    std::string code;  // "CODE", "PL"
    int16_t subtype = 0;
    int key_length = 0;
    std::vector<std::string> records;  // Windows-1252 bytes; the engine pads them with blanks
};

// Creates <directory>/<prefix>.sqlite holding the given files. Throws std::runtime_error.
void create_database(const std::filesystem::path& directory, std::string_view prefix,
                     const std::vector<TestFile>& files);

// The records of one file as stored, in key order, padded with blanks to 1536 bytes.
std::vector<std::string> stored_records(const std::filesystem::path& directory,
                                        std::string_view prefix, std::string_view code,
                                        int16_t subtype = 0);

// A record of 1536 blanks with the given texts placed at their offsets (bytes, Windows-1252).
struct Placed {
    int offset = 0;
    std::string bytes;
};
std::string make_record(const std::vector<Placed>& fields);

}  // namespace corvel::test
