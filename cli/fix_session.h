// The history session that the engine recorded for this process's fix of one database. The
// engine's entry points say nothing of sessions, so the batch reads the database's history
// itself, through the admin side of the storage the process uses (storage/admin.h), linked into
// the program.
#pragma once

#include <cstdint>
#include <string>

namespace corvel::cli {

// The present time in the history's form ("YYYY-MM-DD HH:MM:SS.mmm", UTC), as the engine takes it.
std::string history_now();

// Whether the engine records history in this process (not with ZELIO_HISTORY=off).
bool history_recorded();

struct FixSession {
    int64_t id = 0;     // the session; 0 when there is none
    std::string error;  // why the history could not be read (id is 0 then); empty otherwise
};

// The newest session of the history of the database at `directory` and `prefix` (as its DB
// record gives them) that this process, by its process id and host name, began at `since` (a
// history_now() taken before the run) or later. The engine keeps one session per connection and
// database, so a database fixed twice in one run (two DB records naming it) has one session.
// Id 0 and no error when there is none: the history is off, or nothing was rewritten.
//
// Call it only after the engine has worked on the database in this process. The engine wipes
// the memory that SQLite gives back, which it can arrange only before SQLite's first use in the
// process; reading the history earlier would take that first use away from it.
FixSession find_fix_session(const std::wstring& directory, const std::wstring& prefix,
                            const std::string& since);

}  // namespace corvel::cli
