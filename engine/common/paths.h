// How the engine and its admin tool read a directory text: shared, so that both read it the
// same way. Which database a directory and a prefix select is for the storage to say
// (storage/backend.h).
#pragma once

#include <string>
#include <string_view>

namespace zelio {

// The text without its trailing blanks.
std::string_view trim_trailing_blanks(std::string_view text);

// The directory that relative directory texts start from: $ZELIO_DATA_ROOT when it is set and
// not empty, else the current directory.
std::string data_root();

}  // namespace zelio
