// Texts of the engine's records (Windows-1252 bytes) as a terminal can show them.
#pragma once

#include <string>
#include <string_view>

namespace zelio::tool {

// `bytes` in UTF-8, with every control byte, every byte Windows-1252 leaves undefined, and the
// backslash written as \xNN (the backslash as \\), so that any key can be told apart and read.
std::string printable(std::string_view bytes);
// A key without its padding blanks, printable; a key of blanks only as ''.
std::string printable_key(std::string_view key);
// A UTF-8 text of the history (user, host, ...) with its control characters escaped.
std::string printable_utf8(std::string_view text);

}  // namespace zelio::tool
