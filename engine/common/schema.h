// What every storage and the admin tool agree on about a database's files, whatever keeps them:
// the record size and the name of each file's table. How a storage lays them out is its own
// (storage/sqlite/sqlite_schema.h for SQLite).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zelio::schema {

inline constexpr int kRecordSize = 1536;
inline constexpr std::string_view kFilesTable = "zelio_files";

// "PL" with 0 -> "PL", "PL" with 1 -> "PL_1".
inline std::string table_name(std::string_view code, int16_t subtype) {
    std::string name(code);
    if (subtype != 0) name += "_" + std::to_string(subtype);
    return name;
}

}  // namespace zelio::schema
