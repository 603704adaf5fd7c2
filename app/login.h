// The logic of the login window, without the window: user lookup, the password check, the
// attempt limit, the level requirement, publishing the login values and the availability test.
// The Qt window and the batch front end both drive it. Messages go through the installed user
// interface (diag/ui.h); the refusals end the process through shut_down_and_exit or abort_run with
// the status kExitRefused.
#pragma once

#include <cstdint>
#include <string>

#include "diag/ui.h"

namespace corvel {

class LoginSession {
  public:
    // max_attempts: 3 for the window, 1 for the batch front end.
    explicit LoginSession(int max_attempts = 3);
    LoginSession(const LoginSession&) = delete;
    LoginSession& operator=(const LoginSession&) = delete;

    // Load steps: trace, select the standard database, open_uid, LoginOk := 0, attempts := 0,
    // then the default pointer, application-wide and (when given) the window's own. A user file
    // that cannot be opened ends the process (open_uid); any other failure shows the out-of-memory
    // message when it was one and ends through abort_run with kExitNoEngine.
    void load(PointerWindow* window = nullptr);
    // UID changed: the last looked-up id becomes a single blank.
    void user_changed();
    // UID lost the focus (and start of every OK press): reads the UID record once per distinct id
    // (compared without trailing blanks, ignoring case) and traces a failed read.
    void lookup(const std::wstring& uid_text);

    enum class Result {
        LoggedIn,       // LoginOk is 1; close the window
        WrongUserId,    // "Invalid user id. Try again." shown; focus on UID
        WrongPassword,  // "Invalid password. Try again." shown; empty PWD, focus on PWD
    };
    // The OK press. The last failed try, a missing level or an unavailable database end the
    // process and do not return. On success the five login values are in the value store, the
    // engine knows the user, and files 24, 26 (and those of the availability test) are closed
    // again; file 71 and the hold on file 30 stay.
    Result ok(const std::wstring& uid_text, const std::wstring& pwd_text);
    // Exit (also Esc and the close box): LoginOk := 0 and the clock stopped; the caller closes
    // the window.
    void cancel();

    int attempts() const { return attempts_; }

  private:
    int max_attempts_;
    int attempts_ = 0;
    std::wstring last_lookup_;
};

}  // namespace corvel
