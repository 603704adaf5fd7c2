// The admin tool's commands. Each returns the process's exit status (0 done, 1 failed) or
// throws Failure; none leaves a half-written database or file behind. They work through the
// admin side of the storage the process uses (storage/admin.h), never on a storage directly.
#pragma once

#include <cstdint>
#include <string>

#include "storage/admin.h"

namespace zelio::tool {

// A failure to report on stderr; main() exits with status 1.
using Failure = zelio::AdminError;

// A name typed on the command line (UTF-8, the file system's encoding) as the engine and the DB
// records hold it: in Windows-1252. Throws Failure naming `what` for a text that is not UTF-8 or
// has a character Windows-1252 cannot hold, which no DB record could name.
std::string engine_text(const std::string& utf8, const std::string& what);
// The locator of DIR and PREFIX typed on the command line (engine_text, then make_locator).
Locator command_locator(const std::string& dir, const std::string& prefix);

// The admin side of the storage that ZELIO_STORAGE or zelio.conf chooses. Throws Failure when
// the choice is refused or names a storage this build lacks.
Admin& storage_admin();

// How messages name the database that DIR and PREFIX select, resolved as the engine resolves
// them. Throws Failure for a directory that can name none, or (when must_exist) when there is
// no such database.
std::string database_name(const std::string& dir, const std::string& prefix, bool must_exist);

int create(const std::string& dir, const std::string& prefix);
int files(const std::string& dir, const std::string& prefix);
int load(const std::string& dir, const std::string& prefix, const std::string& code,
         const std::string& input);  // input "" reads standard input
int dump(const std::string& dir, const std::string& prefix, const std::string& code);
int hold(const std::string& dir, const std::string& prefix, const std::string& code,
         bool exclusive);
int backup(const std::string& dir, const std::string& prefix, const std::string& dest);
// Copies the database from the other storage into `to` ("sqlite" or "postgresql"), whatever
// ZELIO_STORAGE says: one transaction on the target, which must not exist yet.
// Copied to the server, the SQLite file is marked moved (storage/backend.h: MovedMark); a file
// marked so is not copied again, and copied back from the server it takes the server's records
// and is live again.
int copy(const std::string& to, const std::string& dir, const std::string& prefix);
// Copies the standard database (data/std) and every database its DB records name, each once
// however many records name it; says on stdout what became of each. A record that names no
// database is skipped. 0 when every database named is copied (now or by an earlier run).
int copy_all(const std::string& to);

// The history: its sessions as a table; the rewrites of one (1 when the history has no such
// session); the sessions that began before `before` removed (a date valid_history_date accepts).
int history(const std::string& dir, const std::string& prefix);
int history_session(const std::string& dir, const std::string& prefix, int64_t session);
int history_prune(const std::string& dir, const std::string& prefix, const std::string& before);
// "YYYY-MM-DD" or "YYYY-MM-DD HH:MM:SS", a real day and time.
bool valid_history_date(const std::string& date);
// Puts back the records that session `session` rewrote, newest rewrite first, through the
// engine's entry points as a working user: each fetched with a record lock and rewritten to its
// image before the session's rewrite only while it holds exactly the image after it. Records
// changed since, removed, locked by another user, or rewritten without images are left and
// named on stdout. 0 when nothing was left, 1 otherwise (also for an unknown session or a file
// held exclusively, which changes nothing). `dry_run`: the same locks and checks, no rewrite.
int undo(const std::string& dir, const std::string& prefix, int64_t session, bool dry_run);

}  // namespace zelio::tool
