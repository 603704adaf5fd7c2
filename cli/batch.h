// The console front end: `corvelmender --batch ...`, the same start-up, login, listing and fix
// as the windows, driven by the command line, with no Qt and no display.
#pragma once

namespace corvel {

// Runs the program in batch mode (also answers --help and --version, with or without --batch).
// Returns only for --help, --version and a command line it refuses (status 2); every other run
// ends the process through the program's own shutdown with one of the statuses of
// app/exit_status.h: 0 all fixed, 1 some database not fixed, 2 usage, 3 refused, 4 no engine.
int run_batch(int argc, char** argv);

}  // namespace corvel
