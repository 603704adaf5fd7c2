// The run sequence from the start of the process to the point where the administrator works in
// the database selection window. Each front end supplies its windows through FrontEnd.
#pragma once

namespace corvel {

class FrontEnd {
  public:
    FrontEnd() = default;
    FrontEnd(const FrontEnd&) = delete;
    FrontEnd& operator=(const FrontEnd&) = delete;
    virtual ~FrontEnd() = default;

    // Shows the login modally and returns when it has closed; LoginOk tells the result. May end
    // the process itself.
    virtual void run_login() = 0;
    // Shows the selection window without waiting; its load step reads file 26 (DB) of the
    // standard database, which is open during this call.
    virtual void show_selection() = 0;
};

// Steps 1 to 15: flags, pointer, command line, trace, init0, login, selection window.
// Returns once the selection window is shown; may end the process instead.
void Main(FrontEnd& front_end);

}  // namespace corvel
