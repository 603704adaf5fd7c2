// The value store behind libzelipc32.so and the zelipc tool. Directory rules, key rules and
// result codes are those of zelipc32.h.
//
// On disk each key is one file: a fixed 29-byte header "zelipc1 <20-digit sequence>\n", then
// the value's bytes. The sequence number is one more than the highest in the directory when the
// value is written (writers take turns under flock on the directory), so listing by it gives the
// order of the last writes even where file times are coarse.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zelipc {

// The directory that the store uses for this process's environment (it may not exist yet).
std::string store_directory();

bool valid_key(std::string_view key);

// ZELIPC_OK, or a negative code with the earlier value left in place. Also removes temporary
// files that writers killed midway left behind.
int16_t write_value(std::string_view key, std::string_view value);

// ZELIPC_OK with `value` filled, or a negative code with `value` unchanged. Never creates the
// directory: a missing one reads as ZELIPC_NOT_FOUND.
int16_t read_value(std::string_view key, std::string& value);

struct Entry {
    std::string key;
    std::uint64_t sequence = 0;  // 0 when the file is damaged
    long length = -1;            // -1 when the file is damaged
};

// Listing and clearing also work on a directory outside memory, so that values an older store
// left on disk can be found and removed.
//
// Every key in the order of its last write (damaged files first, by name). A missing directory
// lists as empty. ZELIPC_OK, or a negative code with `entries` unchanged.
int16_t list_values(std::vector<Entry>& entries);

// Removes every key, and temporary files that writers killed midway left behind. A missing
// directory is already clear. ZELIPC_OK, or a negative code when a file stayed.
int16_t clear_values();

}  // namespace zelipc
