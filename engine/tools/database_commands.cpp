// create, files and backup: whole databases.
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>

#include "common/paths.h"
#include "common/schema.h"
#include "tools/commands.h"
#include "tools/file_list.h"
#include "tools/sqlite_db.h"

namespace zelio::tool {
namespace {

// Removes a temporary database and its companions unless it was kept.
class TemporaryFile {
  public:
    explicit TemporaryFile(std::string path) : path_(std::move(path)) { remove_all(); }
    ~TemporaryFile() {
        if (!kept_) remove_all();
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    const std::string& path() const { return path_; }
    // Gives the finished file its final name; refuses to replace an existing file.
    void publish(const std::string& final_path) {
        if (link(path_.c_str(), final_path.c_str()) != 0) {
            throw Failure(final_path + ": " + std::strerror(errno));
        }
        unlink(path_.c_str());
        kept_ = true;
    }

  private:
    void remove_all() {
        for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
            unlink((path_ + suffix).c_str());
        }
    }
    std::string path_;
    bool kept_ = false;
};

std::string temporary_name(const std::string& path) {
    return path + ".tmp-" + std::to_string(getpid());
}

}  // namespace

std::string database_file(const std::string& dir, const std::string& prefix, bool must_exist) {
    std::optional<std::string> path = database_path(dir, prefix);
    if (!path) throw Failure("a directory with a drive letter names no database: " + dir);
    struct stat st;
    if (must_exist && (stat(path->c_str(), &st) != 0 || !S_ISREG(st.st_mode))) {
        throw Failure("no database " + *path);
    }
    return *path;
}

int create(const std::string& dir, const std::string& prefix) {
    if (trim_trailing_blanks(prefix).size() > 3) {
        throw Failure("a prefix has at most 3 characters: " + prefix);
    }
    std::string path = database_file(dir, prefix, false);
    if (access(path.c_str(), F_OK) == 0) throw Failure(path + " already exists");
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    if (ec) throw Failure("cannot create the directory of " + path + ": " + ec.message());

    TemporaryFile temporary(temporary_name(path));
    {
        Db db(temporary.path(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        db.exec("PRAGMA journal_mode=WAL");
        db.exec("BEGIN");
        db.exec(std::string(schema::kCreateFilesTable));
        Stmt insert(db, "INSERT INTO zelio_files(code, subtype, key_length) VALUES (?1, ?2, ?3)");
        for (const FileSpec& f : standard_files()) {
            insert.bind_text(1, f.code).bind_int(2, f.subtype).bind_int(3, f.key_length);
            if (insert.step() != SQLITE_DONE) throw Failure(db.error());
            insert.reset();
            db.exec(schema::create_table_sql(schema::table_name(f.code, f.subtype)));
        }
        db.exec("COMMIT");
    }
    temporary.publish(path);
    std::cout << "created " << path << " with " << standard_files().size() << " files\n";
    return 0;
}

int files(const std::string& dir, const std::string& prefix) {
    Db db(database_file(dir, prefix, true), SQLITE_OPEN_READWRITE);
    Stmt list(db, "SELECT code, subtype, key_length FROM zelio_files ORDER BY rowid");
    int rc;
    while ((rc = list.step()) == SQLITE_ROW) {
        std::string code = list.column(0);
        int subtype = list.column_int(1);
        std::string table = schema::table_name(code, static_cast<int16_t>(subtype));
        std::string count = "missing";
        try {
            Stmt rows(db, "SELECT count(*) FROM " + schema::quoted(table));
            if (rows.step() == SQLITE_ROW) count = std::to_string(rows.column_int(0));
        } catch (const Failure&) {
            // A file listed without its table: shown as missing.
        }
        std::cout << table << ' ' << code << ' ' << subtype << ' ' << list.column_int(2) << ' '
                  << count << '\n';
    }
    if (rc != SQLITE_DONE) throw Failure(db.error());
    return 0;
}

int backup(const std::string& dir, const std::string& prefix, const std::string& dest) {
    Db source(database_file(dir, prefix, true), SQLITE_OPEN_READWRITE);
    if (access(dest.c_str(), F_OK) == 0) throw Failure(dest + " already exists");
    TemporaryFile temporary(temporary_name(dest));
    {
        Db target(temporary.path(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        sqlite3_backup* copy = sqlite3_backup_init(target.get(), "main", source.get(), "main");
        if (copy == nullptr) throw Failure(target.error());
        int rc = sqlite3_backup_step(copy, -1);  // one step: one consistent snapshot
        sqlite3_backup_finish(copy);
        if (rc != SQLITE_DONE) throw Failure(std::string("backup failed: ") + sqlite3_errstr(rc));
        Stmt check(target, "PRAGMA integrity_check");
        if (check.step() != SQLITE_ROW || check.column(0) != "ok") {
            throw Failure("the copy does not pass the integrity check");
        }
    }
    temporary.publish(dest);
    std::cout << "backed up to " << dest << '\n';
    return 0;
}

}  // namespace zelio::tool
