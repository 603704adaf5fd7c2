// The retention-code fix of one database.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace corvel {

class FixLog;

// What convertdb shows while it works. The Qt front end shows frmProgress; the batch front end a
// line on a terminal. Implementations never handle input events themselves, and may be called
// from a thread other than the window thread (the windows run the fix on a thread of its own).
class ProgressView {
  public:
    ProgressView() = default;
    ProgressView(const ProgressView&) = delete;
    ProgressView& operator=(const ProgressView&) = delete;
    virtual ~ProgressView() = default;

    // Loads the view if needed, shows the database's name and repaints.
    virtual void show_database(const std::wstring& name) = 0;
    // Called after every record fetched; repaints now and then (every few hundred milliseconds
    // at most) without handling input.
    virtual void show_count(long examined, long rewritten) = 0;
    // Ends the run's progress display.
    virtual void unload() = 0;
    // Told by run_fix, on the thread that fixed it, once the database shown last on that thread
    // has ended.
    virtual void end_database() {}
};

struct FixOutcome;

// Why a run stops when the engine says the hold of file 30 is lost, for the log and the end
// message.
inline const std::wstring kHoldLostText =
    L"The exclusive hold of the standard database ended with its database server session, so "
    L"another workstation may now work in the databases";

struct FixContext {
    FixLog* log = nullptr;             // lines A to D and failure lines; nullptr writes none
    ProgressView* progress = nullptr;  // nullptr shows nothing
    bool dry_run = false;              // a lock-0 walk that rewrites and logs no code
    // Called with each retention code rewritten, once committed (or, in a dry run, that would be
    // rewritten).
    std::function<void(const std::wstring& code)> on_code;
    // Called by run_fix with each database's outcome as soon as convertdb has returned.
    std::function<void(const std::wstring& name, const FixOutcome& outcome)> on_database_end;
    // Ask the engine for the history session of each walk (FixOutcome::history_session).
    bool name_history_session = false;
};

struct FixOutcome {
    bool found = false;        // the DB record of the database was read
    bool fixed = false;        // the walk reached the end of the file with every rewrite done
    long examined = 0;         // CODE records fetched
    long rewritten = 0;        // qualifying records rewritten, committed (found, in a dry run)
    long failed = 0;           // qualifying records whose rewrite failed
    int16_t failure_code = 0;  // the engine's code of the first failure when not fixed
    bool log_failed = false;   // the log could not be written: the walk stopped at once
    // The engine refused a rewrite because the hold of file 30 (that nobody else works) has
    // ended with its server session: the walk stopped at once and the run must stop.
    bool hold_lost = false;
    std::wstring unlogged_code;  // the first code rewritten whose line could not be written, if any
    long unlogged = 0;           // the codes rewritten whose lines could not be written
    // The directory and prefix of the DB record, as given to the engine; empty unless found.
    std::wstring directory, prefix;
    // With FixContext::name_history_session, once the walk has run: the engine's history
    // session of its rewrites (0: none), whether the engine records history, and the engine's
    // code when it could not tell (then the session is 0).
    int64_t history_session = 0;
    bool history_recorded = false;
    int16_t history_session_code = 0;
};

// Fixes the database named as in the selection list, through the engine connection ConnHandle:
// reads its DB record in the standard database ("data", "std"), selects its directory and
// prefix, walks its CODE file with record locks and rewrites every record of kind "S" with
// calculation type "M" (letter case ignored) so that its nine kept fields stay and every other
// character becomes a blank. A record whose rewrite fails keeps its old contents and the walk
// goes on.
//
// The walk asks the engine to commit its rewrites in groups (io_groupOpen); an engine that
// cannot, or ZELIO_GROUP=1, commits each before the next record is read. Either way a code's
// line B, its count in rewritten and on_code come only once the engine has reported its rewrite
// committed, in the order of the walk: every line B names a rewrite that is in the database. A
// group that fails is logged as the rewrites it held, each as a failed rewrite with the
// engine's code. Wherever the walk stops (the end of the file, a record it cannot read or lock,
// a log that cannot be written, the hold lost), the open group is ended and its rewrites logged
// before the line that says why, before the history session is asked and before the hold goes.
// The codes waiting for their group are kept in order, at most a group's worth.
//
// True only when the database was fixed: its DB record was found, its directory selected, its
// CODE file opened and walked to the end of the file (ZELIO_END_OF_FILE), and every qualifying
// record rewritten. When the DB record is not found nothing is logged or shown. Otherwise the
// log gets line A, a line B per rewritten code, a TAB-led line for each failure with the
// engine's code, then line C when fixed (a "not completed" line otherwise) and line D; the log
// is then flushed to the disk. When a line cannot be written no further record is rewritten
// (those already handed to the engine are committed with their group; unlogged_code names the
// first of them committed without its line) and the database is not fixed (log_failed).
// A kept field whose value cannot be written back keeps the characters it had. A rewrite refused
// with ZELIO_HOLD_LOST stops the walk at once (hold_lost), with a line that says why.
// File 26 is closed again on every path; the engine stays pointed at the database fixed.
bool convertdb(const std::wstring& name, FixContext& context, FixOutcome* outcome = nullptr);

}  // namespace corvel
