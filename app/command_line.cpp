#include "app/command_line.h"

#include <string_view>

#include "app/state.h"
#include "codepage/cp1252.h"
#include "diag/general.h"
#include "io/engine.h"
#include "io/engine_trace.h"
#include "io/record_ops.h"

namespace corvel {
namespace {

std::wstring& stored_command_line() {
    static std::wstring line;
    return line;
}

// A flag as the engine receives it, and as its trace lines show it.
int16_t engine_flag(bool on) {
    return on ? int16_t{-1} : int16_t{0};
}

std::wstring flag_text(bool on) {
    return std::to_wstring(engine_flag(on));
}

void set_all(TraceSwitchSet& switches, bool on) {
    switches.Level.fill(on);
    switches.EngineIo = on;
}

void switch_on_letters(TraceSwitchSet& switches, std::wstring_view letters) {
    for (const wchar_t c : letters) {
        if (c >= L'0' && c <= L'6') {
            switches.Level[static_cast<std::size_t>(c - L'0')] = true;
        } else if (c == L'C') {
            switches.Level[7] = true;
        } else if (c == L'A') {
            switches.Level[8] = true;
        } else if (c == L'I') {
            switches.EngineIo = true;
        }
    }
}

}  // namespace

void set_command_line(std::wstring line) {
    stored_command_line() = std::move(line);
}

const std::wstring& command_line() {
    return stored_command_line();
}

std::wstring join_arguments(int argc, const char* const* argv) {
    std::wstring line;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) line += L' ';
        line += utf8_to_wide(argv[i]);
    }
    return line;
}

bool GetNextArg(std::wstring& rest, std::wstring& token) {
    const auto blank = rest.find(L' ');
    if (blank == std::wstring::npos) {
        token = rest;
        return false;
    }
    token = trim_right(rest.substr(0, blank + 1));
    rest.erase(0, blank + 1);
    return true;
}

void GetCmdLineArgs() {
    std::wstring line = command_line();
    if (line.ends_with(L"/D")) line = trim_right(line.substr(0, line.size() - 2));
    TraceSwitches.On = false;
    TraceMsg(L"GetCmdLineArgs Start: " + line);

    std::wstring rest = line;
    std::wstring token;
    bool more = true;
    while (more) {
        more = GetNextArg(rest, token);
        token = to_upper(token);
        if (!token.starts_with(L"/T")) continue;
        TraceSwitches.On = true;
        const std::wstring letters = token.substr(2);
        if (letters.empty()) {
            set_all(TraceSwitches, true);
        } else {
            set_all(TraceSwitches, false);
            switch_on_letters(TraceSwitches, letters);
        }
    }
    TraceMsg(L"GetCmdLineArgs Exit");
}

void start_trace() {
    engine_trace_init();
    TraceMsg(L"TRACE_Enable 00 := " + flag_text(TraceSwitches.Level[0]));
    engine_trace_enable(0, engine_flag(TraceSwitches.Level[0]));
    TraceMsg(L"TRACE_Enable 1 := " + flag_text(TraceSwitches.Level[1]));
    engine_trace_enable(1, engine_flag(TraceSwitches.Level[1]));
    for (int16_t level = 2; level <= 8; ++level) {
        engine_trace_enable(level,
                            engine_flag(TraceSwitches.Level[static_cast<std::size_t>(level)]));
    }
    TraceMsg(L"Before vb_io_setTrace");
    vb_io_setTrace(engine_flag(TraceSwitches.EngineIo));
}

}  // namespace corvel
