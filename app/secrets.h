// Passwords pass through this process on their way to the login check and the value store. While
// one may be in memory the process is not dumpable: no core file, and no other process of the user
// may read /proc/PID/mem or attach a debugger. Every buffer that held one is overwritten before it
// is let go.
#pragma once

#include <string>

namespace corvel {

// Overwrites every character of the text's buffer, those behind its end too (what a shortening
// or an erase at the front left there), then empties it. The buffer stays allocated.
void wipe_secret(std::wstring& text);
void wipe_secret(std::string& bytes);

// Makes the process non-dumpable until secrets_wiped(). Call before a password is read or typed.
// A second call while one is in force changes nothing.
void guard_secrets();
// Puts dumpability back as it was before guard_secrets(): once every copy of the password is
// wiped, a core file of a later failure shows nothing secret and is worth having. Does nothing
// without an earlier guard_secrets().
void secrets_wiped();

// Whether the process is dumpable now (PR_GET_DUMPABLE).
bool process_dumpable();

}  // namespace corvel
