// The database list and one run of the fix over the ticked databases, shared by the selection
// window and the batch front end.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fix/convertdb.h"

namespace corvel {

// The databases whose CONF record "C00" holds version "500A" (letter case ignored), "STANDARD"
// first, the rest in key order of the DB file. File 26 of the standard database must be open on
// ConnHandle; it stays open. A DB record whose directory cannot be selected is skipped (its
// CONF file is not opened, so the standard database's CONF cannot stand in for it). When the
// standard database cannot be selected again after a database, the list ends there. The engine
// is left pointed at the standard database, or where that re-selection failed.
//
// When left_out is given, each DB record that is not listed is added to it with the reason, in
// the order of the DB file; a reason with an empty name tells why the list ended early.
struct LeftOut {
    std::wstring name;  // the DB record's name, trailing blanks removed
    std::wstring reason;
};
std::vector<std::wstring> build_database_list(std::vector<LeftOut>* left_out = nullptr);

// The lines of a selection list as the run sees them, read live so that ticks changed while
// events are let through count.
class DatabaseLines {
  public:
    DatabaseLines() = default;
    DatabaseLines(const DatabaseLines&) = delete;
    DatabaseLines& operator=(const DatabaseLines&) = delete;
    virtual ~DatabaseLines() = default;

    virtual std::size_t count() const = 0;
    virtual std::wstring text(std::size_t index) const = 0;
    virtual bool ticked(std::size_t index) const = 0;
    virtual void untick(std::size_t index) = 0;
};

struct DatabaseLine {
    std::wstring name;
    bool ticked = false;
};

// The fix log could not be written during a run.
struct LogWriteFailure {
    std::wstring database;       // the database being fixed; empty when only the close failed
    std::wstring reason;         // the system's description
    std::wstring unlogged_code;  // a code rewritten whose line is not in the log, if any
    long unlogged = 0;           // the codes rewritten whose lines are not in the log: it and after
};

struct RunReport {
    bool log_failed = false;  // the log could not be opened; nothing was touched
    std::optional<LogWriteFailure> log_write_failure;  // the run stopped there
    bool cancelled = false;
    // The engine refused a rewrite for the lost hold of file 30: the run stopped in that
    // database, and each ticked one after it is named in the log as not started.
    bool hold_lost = false;
    std::vector<std::wstring> fixed;  // ticked databases that were fixed, in list order
    // Ticked databases the run left unfixed, in list order: those convertdb could not fix, those
    // a cancel kept it from reaching, or every ticked one when the log could not be opened.
    std::vector<std::wstring> not_fixed;
    // Jobs left out because their engine connection could not be made, with the engine's code
    // of the first refusal.
    unsigned jobs_refused = 0;
    int16_t jobs_refused_code = 0;
};

// One run: cancel_fix := false, the busy pointer, the log opened fresh at log_path (a failure
// shows "Unable to open log file: Error ..." and ends the run at once, nothing touched), then for
// each line in order, the count taken once: an unticked line is passed over; before a ticked one
// the pending events are delivered once (user_interface().process_pending_events()) and the run
// stops if cancel_fix became true; convertdb fixes it, a fixed line is unticked and
// context.on_database_end, when set, gets its outcome. A log that
// cannot be written ends the run after that database, which counts as not fixed; the later ones
// are not started (log_write_failure). A database whose walk stopped for the lost hold of file
// 30 ends the run in the same way (hold_lost), and the log names each ticked database after it,
// with the reason. Then the log is closed, the progress view unloaded and
// the pointer set back. context.log is used for the
// run and restored afterwards. The end message is left to the caller (end_message).
// cancel_fix may be set from another thread while the run works (the windows run it off their
// own thread); a cancel that came during the last database still makes the run a cancelled one.
RunReport run_fix(DatabaseLines& lines, const std::wstring& log_path, FixContext& context,
                  std::atomic<bool>& cancel_fix);
// The same over a plain vector of lines, with up to `jobs` databases fixed at the same time,
// each on an engine connection of its own (jobs above 1; the engine connection ConnHandle keeps
// the run's hold of file 30 and fixes none). The lines are read once, at the start. The log,
// the report and the calls of on_database_end (made once every database has ended, in list
// order) are those of one job: the lines of a database ahead of an earlier one still being fixed
// wait, in memory up to a bound and then in an unlinked temporary file, and go into the log
// after the earlier one's. A database that fails does not stop the others; a cancel, a log that
// cannot be written or a lost hold starts no further database, and each one in hand is fixed
// to its end. context.on_code and context.progress are called from the jobs' threads
// (context.progress->end_database() after each database). A connection that cannot be made
// leaves its job out (RunReport::jobs_refused); the run goes on with the others, or on
// ConnHandle alone when none could be made.
RunReport run_fix(std::vector<DatabaseLine>& lines, const std::wstring& log_path,
                  FixContext& context, std::atomic<bool>& cancel_fix, unsigned jobs = 1);

// The end message of a run, with its style; shown with kEndMessageTitle. After the usual text,
// when ticked databases were not fixed (cancelled or not), a sentence naming them, and then the
// message carries the exclamation icon. Empty text after a run whose log could not be opened (its
// message has been shown already).
struct EndMessage {
    std::wstring text;
    int style = 0;
};
inline const std::wstring kEndMessageTitle = L"Corvel Mender ";
EndMessage end_message(const RunReport& report, std::size_t line_count);

}  // namespace corvel
