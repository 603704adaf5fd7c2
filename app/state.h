// The process-wide state of start-up, connection and login. Each value lives for the whole run
// and is owned by the procedure named beside it.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "io/file_table.h"

namespace corvel {

// Filled by GetCmdLineArgs, read once by Main.
struct TraceSwitchSet {
    bool On = false;              // a token beginning with /T was found
    std::array<bool, 9> Level{};  // engine trace levels 0 to 8
    bool EngineIo = false;        // argument of vb_io_setTrace
};
extern TraceSwitchSet TraceSwitches;

// The engine connection of the calling thread's record-layer state (io_state); -1 while there is
// none (init0).
inline constexpr IoStateNumber ConnHandle{&IoState::connection};
extern std::wstring system_path;  // the program's directory with a trailing '/' (init0)
extern bool StdLockHeld;          // file 30 of the standard database held exclusively (init0)
extern bool UidFilesOpen;         // open_uid has opened files 24, 26 and 71
extern bool Files1Open;           // open_files1 succeeded and its files are open

// Open flags of files 30, 13, 10 and 5, kept by open_files1 and Close_Files1.
struct Files1OpenFlags {
    bool matr = false;  // 30
    bool file = false;  // 13
    bool docs = false;  // 10
    bool cal = false;   // 5
};
extern Files1OpenFlags Files1Flags;

extern int16_t LoginOk;           // 1 after a successful login, else 0 (the login window)
extern std::wstring LoginUserId;  // the user id, trimmed and upper case (the login window)

// Everything back to its state at program start, the exit status included (tests, and a front
// end that runs the program twice in one process).
void reset_app_state();

}  // namespace corvel
