// The command line: "/T" trace switches, a trailing "/D" removed before parsing.
#pragma once

#include <string>

namespace corvel {

// The argument text after the program's name: the arguments joined by single blanks.
void set_command_line(std::wstring line);
const std::wstring& command_line();
std::wstring join_arguments(int argc, const char* const* argv);

// Splits the next token off rest at its first blank; true when text may follow the token.
bool GetNextArg(std::wstring& rest, std::wstring& token);
// Fills TraceSwitches from the command line and writes its two trace lines.
void GetCmdLineArgs();
// Main's trace start (only when TraceSwitches.On): TRACE_Init, TRACE_Enable 0..8, vb_io_setTrace.
void start_trace();

}  // namespace corvel
