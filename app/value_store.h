// The program's side of the product's inter-process value store (libzelipc32.so).
#pragma once

#include <string>

namespace corvel {

// Publishes `value` under `key` through the library's ipc_write: both leave as Windows-1252
// (characters it cannot hold become '?'), the value with its length in characters, NULs
// included. The library is loaded on first use: $ZELIPC_LIBRARY when set (and only then), else
// libzelipc32.so next to the executable, else in the installation's private library directory
// (as the engine is found, io/engine.h), else through the library path.
// Returns true when the library kept the value. False, with nothing written and nothing shown,
// when the library or its entry point is missing, the key is empty or holds a NUL, the value is
// longer than 32767 characters, or the library refuses the write.
bool value_store_write(const std::wstring& key, const std::wstring& value);

// Why the library could not be loaded (empty when it was loaded or has not been tried).
std::string value_store_load_error();

// Unloads and forgets the library, so that the next write loads it again (tests).
void reset_value_store();

}  // namespace corvel
