#include "app/main_sequence.h"

#include <unistd.h>

#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/startup.h"
#include "app/state.h"
#include "codepage/cp1252.h"
#include "diag/general.h"
#include "io/engine_trace.h"
#include "io/file_table.h"
#include "io/record_ops.h"

namespace corvel {
namespace {

std::wstring current_directory() {
    std::vector<char> buffer(4096);
    if (::getcwd(buffer.data(), buffer.size()) == nullptr) return {};
    return utf8_to_wide(buffer.data());
}

}  // namespace

void Main(FrontEnd& front_end) {
    Files1Flags = Files1OpenFlags{};
    user_interface().set_busy_pointer(true);
    GetCmdLineArgs();
    if (TraceSwitches.On) start_trace();
    TraceMsg(L"Starting CurrentDirectory=" + current_directory());
    init0();

    front_end.run_login();
    if (LoginOk == 0) shut_down_and_exit();

    vb_io_close(kDbFile);
    vb_io_setDirectory(ConnHandle, L"data", L"std");
    vb_io_open(kDbFile);
    front_end.show_selection();
    vb_io_close(kDbFile);
    user_interface().set_busy_pointer(false);
}

}  // namespace corvel
