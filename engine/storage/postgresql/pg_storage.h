// The storage on a PostgreSQL server.
//
// One server database holds many engine databases. The catalogue table
//   public.zelio_databases(directory text, prefix text, schema name, primary key(directory,
//   prefix))
// maps a database's directory and prefix, as the engine normalises them (storage/backend.h:
// Locator) and in UTF-8, to the schema that holds it: two DB records that name one directory
// differently ("dbs/legal", "dbs\.\legal") find one schema, and a name a DB record holds in
// Windows-1252 finds what `zelio create` made from it typed in UTF-8. Schema names are made by
// whoever creates the database, never from the directory text ("zelio_" and a number).
// Each schema holds
//   zelio_files(code text, subtype int, key_length int, primary key(code, subtype))
//   one table per file, named CODE or CODE_subtype: (key bytea primary key, record bytea not null)
// with `record` the record's bytes without trailing blanks. bytea compares as memcmp, then by
// length, the order of SQLite's blobs, so walks visit keys in the same order on both storages.
//
// Every statement is one implicit transaction: a replace is committed before it returns, but in
// a commit group (Storage::begin_group), whose rewrites make one transaction until its end. A
// walk holds no cursor between calls: a locked walk locks and reads the records after the
// current one in batches (Table::lock_next_record), which wait, locked, until it comes to them.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "storage/backend.h"
#include "storage/locks.h"
#include "storage/storage.h"

namespace zelio {

// The history's tables (storage/history.h) in the schema `schema` (an SQL identifier, quoted),
// made with the database and, in one made before the history, by the first rewrite that records
// one: each statement its own, in this order. Session ids come from the sequence
// zelio_history_session_ids.
inline std::vector<std::string> pg_create_history_sql(const std::string& schema) {
    return {"CREATE TABLE IF NOT EXISTS " + schema +
                ".zelio_history_sessions(id bigint PRIMARY KEY, began text NOT NULL, "
                "user_id text NOT NULL, os_user text NOT NULL, host text NOT NULL, "
                "program text NOT NULL, pid bigint NOT NULL)",
            "CREATE SEQUENCE IF NOT EXISTS " + schema + ".zelio_history_session_ids",
            "CREATE TABLE IF NOT EXISTS " + schema +
                ".zelio_history_rewrites(session bigint NOT NULL, seq bigint NOT NULL, "
                "at text NOT NULL, code text NOT NULL, subtype int NOT NULL, key bytea NOT NULL, "
                "record_before bytea, record_after bytea, PRIMARY KEY(session, seq))"};
}

inline constexpr std::string_view kPgCatalogueSql =
    "CREATE TABLE IF NOT EXISTS public.zelio_databases(directory text, prefix text, "
    "schema name NOT NULL UNIQUE, PRIMARY KEY(directory, prefix))";

// The directory and the prefix of `locator` as the catalogue keeps them: in UTF-8.
struct PgCatalogueKey {
    std::string directory;
    std::string prefix;
};
PgCatalogueKey pg_catalogue_key(const Locator& locator);

// Looks up the database (directory, prefix), normalised as make_locator does, on the server that
// libpq's environment names, and puts what open_postgresql needs (its schema's name) into
// *identity. ZELIO_NO_DATABASE when the
// catalogue or the schema it names is missing or has no such row, ZELIO_IO_ERROR (or the server
// error's code) when the server cannot answer. Opens and closes a session of its own.
Result find_postgresql(std::string_view directory, std::string_view prefix, std::string* identity);

// Opens the database `identity` (from find_postgresql) for one engine connection: one new
// server session that its Locks and Storage share, and that ends when both are gone.
// ZELIO_NO_DATABASE when its schema or zelio_files is gone, ZELIO_IO_ERROR when the server
// cannot be reached (the reason goes to the trace at level 0). Nothing stays open on failure.
Result open_postgresql(const std::string& identity, std::unique_ptr<Locks>* locks,
                       std::unique_ptr<Storage>* storage);

}  // namespace zelio
