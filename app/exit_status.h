// How the process ends, and with which status. Both front ends use the same statuses.
#pragma once

namespace corvel {

enum ExitStatus : int {
    kExitOk = 0,           // all done (Exit after a run, every chosen database fixed)
    kExitNotAllFixed = 1,  // some chosen database was not fixed
    kExitUsage = 2,        // bad command line (batch)
    kExitRefused = 3,      // other users working, login refused, level not 9, database unavailable
    kExitNoEngine = 4,     // no engine, no connection, user files cannot be opened, no display
};

// The status that shut_down_and_exit and abort_run end with. Paths that refuse set it before they
// call them; it starts as kExitOk.
void set_exit_status(int status);
int exit_status();

// Ends the process at once: standard streams flushed, nothing else (no destructors, no window
// events, no trace line, no engine call).
[[noreturn]] void end_at_once(int status);

}  // namespace corvel
