#include "storage/sqlite_backend.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cctype>

#include "common/paths.h"
#include "storage/sqlite_locks.h"
#include "storage/sqlite_schema.h"
#include "storage/sqlite_storage.h"
#include "storage/storage_error.h"
#include "zelio32.h"

namespace zelio {
namespace {

class SqliteBackend final : public Backend {
  public:
    std::string_view name() const override { return "sqlite"; }

    Result find(const Locator& locator, std::string* identity) override {
        std::optional<std::string> path = sqlite_database_path(locator);
        if (!path) return ZELIO_NO_DATABASE;
        // A database file that is a symbolic link is refused: whoever may write its directory
        // could point it anywhere, and the engine would make its lock file and SQLite its
        // journal beside the target. Links among the directories above it are followed.
        struct stat link;
        if (lstat(path->c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
            return storage_error(ZELIO_NO_DATABASE, "database " + *path +
                                                        " is a symbolic link; the engine opens "
                                                        "no database through a link");
        }
        char resolved[PATH_MAX];
        struct stat st;
        if (realpath(path->c_str(), resolved) == nullptr || stat(resolved, &st) != 0 ||
            !S_ISREG(st.st_mode)) {
            return ZELIO_NO_DATABASE;
        }
        *identity = resolved;
        return ZELIO_OK;
    }

    Result open(const std::string& identity, std::unique_ptr<Locks>* locks,
                std::unique_ptr<Storage>* storage) override {
        std::unique_ptr<Locks> l;
        Result r = open_sqlite_locks(identity, &l);
        if (r != ZELIO_OK) return r;
        std::unique_ptr<Storage> s;
        r = open_sqlite_storage(identity, &s);
        if (r != ZELIO_OK) return r;
        *locks = std::move(l);
        *storage = std::move(s);
        return ZELIO_OK;
    }

    std::unique_ptr<Admin> admin() override { return make_sqlite_admin(); }
};

}  // namespace

Backend* sqlite_backend() {
    static SqliteBackend* backend = new SqliteBackend();  // used up to the process's exit
    return backend;
}

std::optional<std::string> sqlite_database_path(const Locator& locator) {
    const std::string& dir = locator.directory;
    if (dir.size() >= 2 && std::isalpha(static_cast<unsigned char>(dir[0])) && dir[1] == ':') {
        return std::nullopt;
    }
    std::string path;
    if (dir.empty() || dir.front() != '/') {
        path = data_root();
        if (!dir.empty()) path += '/';
    }
    path += dir;
    if (path.empty() || path.back() != '/') path += '/';
    path += locator.prefix;
    path += schema::kDatabaseSuffix;
    return path;
}

}  // namespace zelio
