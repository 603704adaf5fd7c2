#include "app/state.h"

#include "app/exit_status.h"

namespace corvel {

TraceSwitchSet TraceSwitches;
std::wstring system_path;
bool StdLockHeld = false;
bool UidFilesOpen = false;
bool Files1Open = false;
Files1OpenFlags Files1Flags;
int16_t LoginOk = 0;
std::wstring LoginUserId;

void reset_app_state() {
    TraceSwitches = TraceSwitchSet{};
    ConnHandle = -1;
    system_path.clear();
    StdLockHeld = false;
    UidFilesOpen = false;
    Files1Open = false;
    Files1Flags = Files1OpenFlags{};
    LoginOk = 0;
    LoginUserId.clear();
    set_exit_status(kExitOk);
}

}  // namespace corvel
