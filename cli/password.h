// Where the batch front end gets the password from. Never from an argument.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

namespace corvel::cli {

// The first line of fd, without its line end (LF, or CR LF), read byte by byte so that nothing
// behind it is consumed. nullopt when fd ends before the first byte or cannot be read. The bytes
// are UTF-8; the buffers they passed through are wiped.
std::optional<std::wstring> read_password_line(int fd);

// Writes prompt to out, reads one line from the terminal fd with its echo switched off, puts the
// terminal back (also when SIGINT, SIGTERM, SIGHUP or SIGQUIT arrive meanwhile; the signal then
// takes its course) and ends the prompt's line. nullopt when fd is not a terminal or ends first.
std::optional<std::wstring> prompt_password(int fd, std::FILE* out, const char* prompt);

// Overwrites the characters of secret (its whole capacity), then empties it.
void wipe(std::wstring& secret);

}  // namespace corvel::cli
