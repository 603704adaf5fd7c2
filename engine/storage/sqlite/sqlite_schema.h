// The layout of a database in an SQLite file, shared by the SQLite storage, its admin side and
// the benchmark's plain SQLite program.
//
//   zelio_files(code TEXT, subtype INTEGER, key_length INTEGER, PRIMARY KEY(code, subtype))
//   one table per file, named CODE or CODE_subtype, (key BLOB NOT NULL UNIQUE
//   CHECK(typeof(key) = 'blob'), record BLOB NOT NULL)
//
// `record` holds the record's bytes without trailing blanks; `key` the first key_length bytes of
// the blank-padded record. Keys are blobs: SQLite orders a text or a number before every blob and
// never finds one by a blob, so a key of another type would hide its row from reads and walks.
// Files made before the CHECK may still hold such keys; the engine refuses to open those.
#pragma once

#include <string>
#include <string_view>

#include "common/schema.h"

namespace zelio::schema {

inline constexpr std::string_view kDatabaseSuffix = ".sqlite";
inline constexpr std::string_view kCreateFilesTable =
    "CREATE TABLE zelio_files(code TEXT, subtype INTEGER, key_length INTEGER, "
    "PRIMARY KEY(code, subtype))";

// The history's tables (storage/history.h), made with the database and, in a database made
// before the history, by the first rewrite that records one.
//
// A rewrite's row is keyed by its rowid alone, id = session * 2^32 + seq (kHistorySessionShift),
// so that a rewrite adds one row to one table and nothing to an index: a session's rows are the
// range of ids from session * 2^32 up, read in seq order. Rows hold two records and are larger
// than the rows of an index b-tree keep on their page; a table b-tree keeps them whole.
inline constexpr int kHistorySessionShift = 32;
inline constexpr std::string_view kCreateHistorySql =
    "CREATE TABLE IF NOT EXISTS zelio_history_sessions(id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "began TEXT NOT NULL, user_id TEXT NOT NULL, os_user TEXT NOT NULL, host TEXT NOT NULL, "
    "program TEXT NOT NULL, pid INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS zelio_history_rewrites(id INTEGER PRIMARY KEY, "
    "session INTEGER NOT NULL, seq INTEGER NOT NULL, at TEXT NOT NULL, code TEXT NOT NULL, "
    "subtype INTEGER NOT NULL, key BLOB NOT NULL, record_before BLOB, record_after BLOB);";

// The name as an SQL identifier, whatever bytes it holds.
inline std::string quoted(std::string_view name) {
    std::string out = "\"";
    for (char c : name) {
        out += c;
        if (c == '"') out += '"';
    }
    return out + "\"";
}

// The type of the smallest key, which is a blob only when every key is one (SQLite orders
// numbers, then texts, then blobs); no row when the table is empty. One step down the key's
// index, whatever the table's size.
inline std::string first_key_type_sql(std::string_view table) {
    return "SELECT typeof(key) FROM " + quoted(table) + " ORDER BY key LIMIT 1";
}

inline std::string create_table_sql(std::string_view table) {
    return "CREATE TABLE " + quoted(table) +
           "(key BLOB NOT NULL UNIQUE CHECK(typeof(key) = 'blob'), record BLOB NOT NULL)";
}

}  // namespace zelio::schema
