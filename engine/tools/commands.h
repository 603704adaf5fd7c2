// The admin tool's commands. Each returns the process's exit status (0 done, 1 failed) or
// throws Failure; none leaves a half-written database or file behind.
#pragma once

#include <string>

namespace zelio::tool {

// The database file that DIR and PREFIX select, resolved as the engine resolves them.
// Throws Failure for a drive letter, or (when must_exist) when there is no such file.
std::string database_file(const std::string& dir, const std::string& prefix, bool must_exist);

int create(const std::string& dir, const std::string& prefix);
int files(const std::string& dir, const std::string& prefix);
int load(const std::string& dir, const std::string& prefix, const std::string& code,
         const std::string& input);  // input "" reads standard input
int dump(const std::string& dir, const std::string& prefix, const std::string& code);
int hold(const std::string& dir, const std::string& prefix, const std::string& code,
         bool exclusive);
int backup(const std::string& dir, const std::string& prefix, const std::string& dest);

}  // namespace zelio::tool
