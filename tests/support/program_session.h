// The program's start-up run inside the test process against an Installation: the command line,
// the trace start and init0, then (when asked) the login through LoginSession, exactly as Main
// runs them but without ending the process. The destructor ends the engine use that terminate
// would end (application terminate, disconnect, trace stop) and puts the program's state, file
// table, dictionary, engine and value store back to their state at program start.
//
// For the paths that end the process (terminate, abort_run, end at once), run the program in a
// child process instead (GoogleTest death tests, or a built program).
#pragma once

#include <optional>
#include <string>

#include "tests/support/engines.h"
#include "tests/support/installation.h"

namespace corvel::test {

class ProgramSession {
  public:
    // Sets the installation's environment in this process and selects the real engine.
    explicit ProgramSession(Installation& installation);
    ~ProgramSession();
    ProgramSession(const ProgramSession&) = delete;
    ProgramSession& operator=(const ProgramSession&) = delete;

    // False (why_not() says why) while the real engine is not built; tests then skip.
    bool available() const { return engine_->available(); }
    std::string why_not() const { return engine_->why_not(); }

    // GetCmdLineArgs with command_line, the trace start when it asks for one, and init0. Ends
    // the process where init0 does.
    void start(const std::wstring& command_line = L"/T");
    // The login window's load and one OK press (the first of three tries); true when it logged
    // in. Refusals that end the program (level, availability) end the process.
    bool login(const std::wstring& user_id, const std::wstring& password);

  private:
    std::optional<RealEngine> engine_;
};

}  // namespace corvel::test
