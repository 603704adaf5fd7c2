// The storage layout of a database, shared by the engine and its admin tool.
//
//   zelio_files(code TEXT, subtype INTEGER, key_length INTEGER, PRIMARY KEY(code, subtype))
//   one table per file, named CODE or CODE_subtype, (key BLOB NOT NULL UNIQUE, record BLOB NOT
//   NULL)
//
// `record` holds the record's bytes without trailing blanks; `key` the first key_length bytes of
// the blank-padded record.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zelio::schema {

inline constexpr int kRecordSize = 1536;
inline constexpr std::string_view kFilesTable = "zelio_files";
inline constexpr std::string_view kCreateFilesTable =
    "CREATE TABLE zelio_files(code TEXT, subtype INTEGER, key_length INTEGER, "
    "PRIMARY KEY(code, subtype))";

// "PL" with 0 -> "PL", "PL" with 1 -> "PL_1".
inline std::string table_name(std::string_view code, int16_t subtype) {
    std::string name(code);
    if (subtype != 0) name += "_" + std::to_string(subtype);
    return name;
}

// The name as an SQL identifier, whatever bytes it holds.
inline std::string quoted(std::string_view name) {
    std::string out = "\"";
    for (char c : name) {
        out += c;
        if (c == '"') out += '"';
    }
    return out + "\"";
}

inline std::string create_table_sql(std::string_view table) {
    return "CREATE TABLE " + quoted(table) + "(key BLOB NOT NULL UNIQUE, record BLOB NOT NULL)";
}

}  // namespace zelio::schema
