// The program's own lines in the engine's trace.
#pragma once

#include <string>

namespace corvel {

// Hands one line, in Windows-1252, to the engine's trace (level 8). Engine failures and a
// missing engine are not noticed.
void TraceMsg(const std::wstring& text);

// Writes "MsgBox: " + title + ": " + prompt to the engine's trace (level 6), then shows a modal
// message box through user_interface(); an empty title shows the application title (the hook is
// handed kApplicationTitle). Without an engine only the box appears.
void MsgBoxTrace(const std::wstring& prompt, int buttons, const std::wstring& title);

}  // namespace corvel
