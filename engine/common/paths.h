// Where a database selected by a directory text and a prefix lives on disk. Shared by the engine
// and its admin tool, so that both read a directory the same way.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zelio {

// The text without its trailing blanks.
std::string_view trim_trailing_blanks(std::string_view text);

// The path of the database file for a directory text and a prefix: trailing blanks of both are
// ignored, '\' is read as '/', a relative directory is resolved against $ZELIO_DATA_ROOT when it
// is set and not empty, else against the current directory. The file itself need not exist.
// Returns nothing for a directory that names a drive ("C:..."), which no database can match.
std::optional<std::string> database_path(std::string_view directory, std::string_view prefix);

}  // namespace zelio
