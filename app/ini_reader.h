// The private-profile INI reader that the program's INI file is read with.
#pragma once

#include <string>

namespace corvel {

// Reads `key` of `section` from the INI file at `path`, by the rules of the platform's
// private-profile reader:
//  - "[name]" lines open a section; "name=value" lines inside it give values; a line whose
//    first non-blank character is ';' is a comment; other lines are ignored.
//  - Section and key names are trimmed of blanks and compared ignoring ASCII letter case; the
//    first matching key in the file wins.
//  - The value is trimmed of blanks (spaces and tabs), then loses one pair of surrounding
//    matching quotes ("..." or '...'). A ';' after the '=' is part of the value.
//  - A missing file, section or key gives `default_value` without its trailing blanks. So does
//    anything at path but a regular file (a FIFO, a device, a directory; a symbolic link counts
//    as what it points to): the open never waits. Only the file's first MiB is read.
// The result is cut to size - 1 characters and NUL-terminated in `buffer`, which the caller
// owns; nothing is written beyond `size` bytes. Returns the number of characters copied, without
// the NUL (0 and nothing written when `size` is 0 or less or `buffer` is null).
int get_private_profile_string(const std::string& section, const std::string& key,
                               const std::string& default_value, char* buffer, int size,
                               const std::string& path);

}  // namespace corvel
