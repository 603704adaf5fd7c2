// The storage on a PostgreSQL server as the factory offers it (storage/pg_storage.h has the
// layout). A database is the schema that the catalogue maps (directory, prefix) to, on the server
// that libpq's environment, service file and password file name; its identity is that schema's
// name.
#pragma once

#include <memory>

#include "storage/admin.h"
#include "storage/backend.h"

namespace zelio {

// The process's server backend; never destroyed.
Backend* pg_backend();

}  // namespace zelio
