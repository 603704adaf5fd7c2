#include "tests/support/program_session.h"

#include "app/command_line.h"
#include "app/login.h"
#include "app/startup.h"
#include "app/state.h"
#include "app/value_store.h"
#include "diag/general.h"
#include "io/dictionary/dictionary.h"
#include "io/engine.h"
#include "io/file_table.h"
#include "io/record_ops.h"

namespace corvel::test {
namespace {

void reset_program() {
    reset_app_state();
    reset_file_table();
    reset_dictionary();
    reset_value_store();
    set_command_line(L"");
}

}  // namespace

ProgramSession::ProgramSession(Installation& installation) {
    installation.use_in_this_process();
    engine_.emplace();
    reset_program();
}

ProgramSession::~ProgramSession() {
    if (ConnHandle != -1) {
        vb_io_appTerminate();
        vb_io_disconnect(0, ConnHandle);
    }
    while (engine_clock_depth() > 0) engine_stop_clock();
    engine_trace_stop();
    reset_program();
}

void ProgramSession::start(const std::wstring& command_line) {
    set_command_line(command_line);
    GetCmdLineArgs();
    if (TraceSwitches.On) start_trace();
    init0();
}

bool ProgramSession::login(const std::wstring& user_id, const std::wstring& password) {
    LoginSession session(3);
    session.load();
    return session.ok(user_id, password) == LoginSession::Result::LoggedIn;
}

}  // namespace corvel::test
