// Start-up, the engine connection, the system files and the two shutdown procedures. All of them
// run on the user-interface thread; the ones marked [[noreturn]] end the process.
#pragma once

#include <string>

namespace corvel {

// Connects, prepares the engine, selects the standard database ("data", "std") and holds its file
// 30 exclusively for the whole run. Returns only when all of that succeeded; otherwise shows its
// message and ends the process: no connection at once with kExitNoEngine, a failed setup through
// shut_down_and_exit with kExitNoEngine, file 30 in use by others through shut_down_and_exit
// with kExitRefused (any other failure to open file 30 shows the same box but ends with
// kExitNoEngine).
void init0();
// Traces the program directory and the standard data directory from DORWIN.INI.
void CheckUser();
// Opens files 24, 26 and 71 of the selected database, or shows why and ends the process at once
// with kExitNoEngine; files opened before stay to the engine.
void open_uid();
void close_uid();
// True when LoginUserId has level "9" in database (a UDB record read by key).
bool check_level(const std::wstring& database);
// Tests that the selected database is not busy by opening its files 30, 13, 10 and 5; shows the
// "unavailable" message and returns false when file 30 cannot be opened.
bool open_files1();
void Close_Files1();
// The orderly shutdown: closes what the flags say is open, releases the hold on file 30, ends the
// engine use, disconnects, stops the trace and ends the process with exit_status().
[[noreturn]] void shut_down_and_exit();
// The short shutdown used when the login is refused: no closes and no trace lines; ends the
// engine use, disconnects, stops the trace and ends the process with exit_status().
[[noreturn]] void abort_run();

// The directory of the running executable (/proc/self/exe) with a trailing '/'.
std::wstring program_directory();
// system_path as init0 builds it from a program directory: trailing blanks removed, a '/' added
// unless it ends in one (so "/" stays "/"), then blanks removed at both ends.
std::wstring system_path_from(const std::wstring& directory);

}  // namespace corvel
