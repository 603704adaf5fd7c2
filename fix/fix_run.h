// The database list and one run of the fix over the ticked databases, shared by the selection
// window and the batch front end.
#pragma once

#include <string>
#include <vector>

#include "fix/convertdb.h"

namespace corvel {

// The databases at version "500A" in the DB file of the standard database, "STANDARD" first, the
// rest in key order. File 26 of the standard database must be open.
std::vector<std::wstring> build_database_list();

struct DatabaseLine {
    std::wstring name;
    bool ticked = false;
};

struct RunReport {
    bool log_failed = false;             // the log could not be opened; nothing was touched
    bool cancelled = false;
    std::vector<std::wstring> not_fixed; // ticked databases that convertdb could not fix
};

// One run: opens the log at log_path (a failure is shown and stops the run), fixes each ticked
// line in order, unticks the fixed ones, closes the log and unloads the progress view. Before each
// ticked database it calls process_pending_events once and stops if *cancel_fix became true.
RunReport run_fix(std::vector<DatabaseLine>& lines, const std::wstring& log_path,
                  FixContext& context, const bool& cancel_fix);

// The end message of a run, with its style; its title is "Corvel Mender ".
struct EndMessage {
    std::wstring text;
    int style = 0;
};
EndMessage end_message(const RunReport& report, std::size_t line_count);

}  // namespace corvel
