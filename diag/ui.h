// The few things the program asks of its user interface, behind one interface so that the Qt
// windows, the console front end and the tests can each supply their own.
#pragma once

#include <string>

namespace corvel {

// Message-box style numbers as the program passes them.
enum MsgBoxStyle : int {
    kMsgOkOnly = 0,
    kMsgCritical = 16,
    kMsgQuestion = 32,
    kMsgExclamation = 48,
    kMsgInformation = 64,
};

class UserInterface {
  public:
    UserInterface() = default;
    UserInterface(const UserInterface&) = delete;
    UserInterface& operator=(const UserInterface&) = delete;
    virtual ~UserInterface() = default;

    // Shows a modal message box with an OK button and returns when it has been closed.
    // style is one of MsgBoxStyle; an empty title means the application title.
    virtual void message_box(const std::wstring& prompt, int style, const std::wstring& title) = 0;
    // The application-wide pointer: busy (hourglass) or the default.
    virtual void set_busy_pointer(bool busy) = 0;
    // Delivers the pending window events once and returns.
    virtual void process_pending_events() = 0;
};

// A window that has a mouse pointer of its own.
class PointerWindow {
  public:
    virtual ~PointerWindow() = default;
    virtual void set_default_pointer() = 0;
};

// The application title, used where a message box has no title of its own.
inline const std::wstring kApplicationTitle = L"Corvel Mender";

// The interface in use. Until a front end installs one, a console one is in place: it writes each
// message box's prompt as one UTF-8 line to standard error and returns at once (as if OK had been
// pressed); pointer and pending-events calls do nothing. The caller keeps ownership of what it
// installs; pass nullptr to go back to the console one.
void set_user_interface(UserInterface* ui);
UserInterface& user_interface();

}  // namespace corvel
