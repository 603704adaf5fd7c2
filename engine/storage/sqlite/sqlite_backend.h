// The SQLite storage as the factory offers it. A database is the file DIRECTORY/PREFIX.sqlite:
// a relative directory lies under the data root (common/paths.h); a directory that names a
// drive ("C:...") selects none. Its identity is the resolved real path of that regular file.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "storage/admin.h"
#include "storage/backend.h"

namespace zelio {

// The process's SQLite backend; never destroyed.
Backend* sqlite_backend();

// The path of the database file that `locator` names, which need not exist: its Windows-1252
// texts in UTF-8. Nothing for a directory with a drive letter.
std::optional<std::string> sqlite_database_path(const Locator& locator);

// The mark of the database file at `path`; nothing when it carries none or cannot be read (the
// open that follows tells why).
std::optional<MovedMark> sqlite_moved_mark(const std::string& path);

// The admin side of the SQLite storage (storage/sqlite/sqlite_admin.cpp).
std::unique_ptr<Admin> make_sqlite_admin();

}  // namespace zelio
