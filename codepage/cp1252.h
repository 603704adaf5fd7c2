// Windows-1252, the single-byte code page in which every text leaves the program: to the engine,
// the fix log, the value store and the trace.
#pragma once

#include <string>
#include <string_view>

namespace corvel {

// One byte per character; a character that Windows-1252 cannot hold becomes '?'.
// NUL characters are kept.
std::string to_cp1252(std::wstring_view text);
// The same, appended to out.
void append_cp1252(std::string& out, std::wstring_view text);
// One character per byte; the five bytes that Windows-1252 leaves undefined map to U+0081 etc.
// as the platform does, so every byte survives a round trip.
std::wstring from_cp1252(std::string_view bytes);

// UTF-8 <-> Windows-1252 for the tools that read and print UTF-8. Invalid UTF-8 sequences and
// characters outside Windows-1252 become '?'.
std::string utf8_to_cp1252(std::string_view utf8);
std::string cp1252_to_utf8(std::string_view bytes);

std::wstring utf8_to_wide(std::string_view utf8);
std::string wide_to_utf8(std::wstring_view text);

}  // namespace corvel
