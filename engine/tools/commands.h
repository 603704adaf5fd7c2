// The admin tool's commands. Each returns the process's exit status (0 done, 1 failed) or
// throws Failure; none leaves a half-written database or file behind. They work through the
// admin side of the storage the process uses (storage/admin.h), never on a storage directly.
#pragma once

#include <string>

#include "storage/admin.h"

namespace zelio::tool {

// A failure to report on stderr; main() exits with status 1.
using Failure = zelio::AdminError;

// The admin side of the storage that ZELIO_STORAGE or zelio.conf chooses. Throws Failure when
// the choice is refused or names a storage this build lacks.
Admin& storage_admin();

// How messages name the database that DIR and PREFIX select, resolved as the engine resolves
// them. Throws Failure for a directory that can name none, or (when must_exist) when there is
// no such database.
std::string database_name(const std::string& dir, const std::string& prefix, bool must_exist);

int create(const std::string& dir, const std::string& prefix);
int files(const std::string& dir, const std::string& prefix);
int load(const std::string& dir, const std::string& prefix, const std::string& code,
         const std::string& input);  // input "" reads standard input
int dump(const std::string& dir, const std::string& prefix, const std::string& code);
int hold(const std::string& dir, const std::string& prefix, const std::string& code,
         bool exclusive);
int backup(const std::string& dir, const std::string& prefix, const std::string& dest);
// Copies the database from the other storage into `to` ("sqlite" or "postgresql"), whatever
// ZELIO_STORAGE says: one transaction on the target, which must not exist yet.
int copy(const std::string& to, const std::string& dir, const std::string& prefix);

}  // namespace zelio::tool
