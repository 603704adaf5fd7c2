#include "storage/sqlite/sqlite_backend.h"

#include <limits.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <mutex>
#include <set>

#include "codepage/cp1252.h"
#include "common/paths.h"
#include "storage/sqlite/sqlite_locks.h"
#include "storage/sqlite/sqlite_schema.h"
#include "storage/sqlite/sqlite_storage.h"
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
        if (std::optional<MovedMark> mark = sqlite_moved_mark(resolved)) {
            return refuse_moved(resolved, *mark);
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

  private:
    // The program shows only the code; the administrator learns where the database went from
    // standard error (once a file and process) and from the trace.
    static Result refuse_moved(const std::string& path, const MovedMark& mark) {
        const std::string why = "moved to " + mark.target + " at " + mark.at +
                                " (ZELIO_STORAGE=postgresql works on it there; zelio copy "
                                "--to sqlite brings it back)";
        static std::mutex mutex;
        static std::set<std::string> told;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (told.insert(path).second) {
                std::fprintf(stderr, "zelio32: the database %s was %s\n", path.c_str(),
                             why.c_str());
            }
        }
        return storage_error(ZELIO_NO_DATABASE, "database " + path, why);
    }
};

}  // namespace

Backend* sqlite_backend() {
    static SqliteBackend* backend = new SqliteBackend();  // used up to the process's exit
    return backend;
}

std::optional<MovedMark> sqlite_moved_mark(const std::string& path) {
    use_wiping_memory();
    sqlite3* db = nullptr;
    std::optional<MovedMark> mark;
    // Read and write, so that the last connection to close removes the -wal and -shm files its
    // read made: a look at a database leaves nothing behind.
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) ==
        SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        // No such table (the usual case) fails the preparation: no mark.
        if (sqlite3_prepare_v2(db, "SELECT target, at FROM zelio_moved LIMIT 1", -1, &stmt,
                               nullptr) == SQLITE_OK &&
            sqlite3_step(stmt) == SQLITE_ROW) {
            auto text = [&](int column) {
                const unsigned char* t = sqlite3_column_text(stmt, column);
                return t == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(t));
            };
            mark = MovedMark{text(0), text(1)};
        }
        sqlite3_finalize(stmt);
    }
    sqlite3_close_v2(db);
    return mark;
}

std::optional<std::string> sqlite_database_path(const Locator& locator) {
    const std::string& dir = locator.directory;
    if (dir.size() >= 2 && std::isalpha(static_cast<unsigned char>(dir[0])) && dir[1] == ':') {
        return std::nullopt;
    }
    // The locator's texts are Windows-1252; the file system's names are UTF-8.
    const std::string utf8_dir = corvel::cp1252_to_utf8(dir);
    std::string path;
    if (utf8_dir.empty() || utf8_dir.front() != '/') {
        path = data_root();
        if (!utf8_dir.empty()) path += '/';
    }
    path += utf8_dir;
    if (path.empty() || path.back() != '/') path += '/';
    path += corvel::cp1252_to_utf8(locator.prefix);
    path += schema::kDatabaseSuffix;
    return path;
}

}  // namespace zelio
