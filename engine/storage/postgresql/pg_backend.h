// The storage on a PostgreSQL server as the factory offers it (storage/postgresql/pg_storage.h
// has the layout). A database is the schema that the catalogue maps (directory, prefix) to, on the
// server that libpq's environment, service file and password file name; its identity is that
// schema's name.
#pragma once

#include <memory>

#include "storage/admin.h"
#include "storage/backend.h"

namespace zelio {

// The process's server backend; never destroyed.
Backend* pg_backend();

// The admin side of the server storage (storage/postgresql/pg_admin.cpp). Each call works in a
// server session of its own; a Writer keeps its session, and its one transaction, until commit() or
// its end. create() names the new schema "zelio_" and a number and catalogues it in the same
// transaction. backup() writes a new SQLite database file from one snapshot of the whole
// database (a portable copy); backing up the server itself is pg_dump's job.
std::unique_ptr<Admin> make_pg_admin();

}  // namespace zelio
