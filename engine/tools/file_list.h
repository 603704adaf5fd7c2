// The files of a database as `zelio create` makes them: the 79 (code, sub-type) pairs of the
// program's file table, slots 1 to 79, each with the length of its key.
#pragma once

#include <cstdint>
#include <span>

namespace zelio::tool {

struct FileSpec {
    const char* code;
    int16_t subtype;
    int key_length;
};

std::span<const FileSpec> standard_files();

}  // namespace zelio::tool
