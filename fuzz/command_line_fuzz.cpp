// The program's command line on arbitrary arguments (NUL separates them in the input): joining
// them as UTF-8 never fails, and the trace switches are on exactly when a "/T" token says so.
#include <cstdlib>
#include <vector>

#include "app/command_line.h"
#include "app/state.h"
#include "codepage/cp1252.h"
#include "diag/general.h"
#include "fuzz/fuzz_support.h"

using corvel::fuzz::Input;

namespace {

// Whether any blank-separated token of the line, upper-cased, starts with "/T".
bool names_trace(const std::wstring& line) {
    std::wstring upper = corvel::to_upper(line);
    for (std::size_t at = upper.find(L"/T"); at != std::wstring::npos;
         at = upper.find(L"/T", at + 1)) {
        if (at == 0 || upper[at - 1] == L' ') return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // No engine: the trace lines go nowhere.
    static const bool no_engine = setenv("ZELIO_LIBRARY", "/nonexistent/libzelio32.so", 1) == 0;
    (void)no_engine;
    Input input(data, size);
    std::vector<std::string> arguments{"corvelmender"};
    while (!input.empty() && arguments.size() < 64) arguments.push_back(input.until('\0'));
    std::vector<const char*> argv;
    for (const std::string& a : arguments) argv.push_back(a.c_str());

    const std::wstring line = corvel::join_arguments(static_cast<int>(argv.size()), argv.data());
    corvel::set_command_line(line);
    corvel::GetCmdLineArgs();

    std::wstring seen = line;
    if (seen.ends_with(L"/D")) seen = corvel::trim_right(seen.substr(0, seen.size() - 2));
    FUZZ_CHECK(corvel::TraceSwitches.On == names_trace(seen), corvel::wide_to_utf8(line));
    return 0;
}
