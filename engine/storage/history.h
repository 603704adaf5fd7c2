// The history of rewrites that every database keeps beside its files.
//
// A session is one engine connection's work in one database: who worked (the user id given to
// io_set_userid, the system user, the host, the program and its process id) and when it began.
// Each successful rewrite adds one row to its session, in the same transaction as the rewrite:
// the file, the key, the stored record before and after, and the time. A session's row is stored
// with its first rewrite, so a session that rewrote nothing leaves no trace. Rows leave the
// history only when the admin tool prunes whole sessions.
//
// The tables, on every storage (SQLite in the database's own file, PostgreSQL in its schema):
//
//   zelio_history_sessions(id, began, user_id, os_user, host, program, pid)
//       id: never reused, also after a prune
//   zelio_history_rewrites(session, seq, at, code, subtype, key, record_before, record_after)
//       unique (session, seq); seq counts the session's rewrites from 1 (on SQLite the rowid
//       `id` is made of the two)
//
// Times (began, at) are UTC texts "YYYY-MM-DD HH:MM:SS.mmm", which sort as they read. The texts
// are UTF-8 (the user id converted from the engine's Windows-1252). `record_before` and
// `record_after` hold the records as stored (without trailing blanks); both are null for a
// rewrite of the UID file, whose records hold passwords. The exact table definitions are
// kCreateHistorySql (storage/sqlite/sqlite_schema.h) and pg_create_history_sql
// (storage/postgresql/pg_storage.h).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace zelio {

// The file whose records are never copied into the history.
inline constexpr std::string_view kPasswordFileCode = "UID";

// Who works in a session, taken when the session begins.
struct HistoryWho {
    std::string user_id;  // as given to io_set_userid, "" when never given
    std::string os_user;  // the login name of the effective user, else its number
    std::string host;
    std::string program;  // the executable's name
    int64_t pid = 0;
};

// The session of one engine connection in one database, kept by the connection across the
// opens and closes of its files. `id` is 0 until the session's first rewrite has been committed;
// a storage may reserve an id before that (`reserved`), which is then used or lost, never given
// to another session.
struct HistorySession {
    HistoryWho who;
    std::string began;
    int64_t id = 0;        // the stored session's id; 0: not stored yet
    int64_t reserved = 0;  // an id taken for it and not stored yet (0: none)
    int64_t rewrites = 0;  // its rewrites committed so far: the next one's seq is rewrites + 1
};

// One rewrite to record with the record's replacement (Table::replace). On success the storage
// has stored the session when it was not yet (setting session->id) and the rewrite as the row
// seq = session->rewrites + 1, and has counted it in session->rewrites. On failure nothing is
// stored and *session keeps what it held, but for `reserved`.
struct HistoryWrite {
    HistorySession* session = nullptr;
    std::string_view code;
    int16_t subtype = 0;
    bool images = true;  // false: the row holds no record (the UID file)
    std::string_view time;
};

// The present time in the history's form.
std::string history_time();
// Who this process is, with the user id io_set_userid has given (trace::user()).
HistoryWho history_who();
// Whether this process records history: not when ZELIO_HISTORY is "off" (any case). Read once.
// Another value than "on" or "off" keeps the history on and says so in the trace at level 0.
bool history_enabled();

}  // namespace zelio
