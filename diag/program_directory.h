// Where the running program lies: the engine, the value store and the program's own files are
// looked for from there.
#pragma once

#include <string>

namespace corvel {

// The directory of the running executable (/proc/self/exe), as the system gives its bytes, with
// a trailing '/'; "" when it cannot be read.
std::string executable_directory();

}  // namespace corvel
