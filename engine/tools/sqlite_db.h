// The little of SQLite that the admin tool needs, with errors as exceptions that main() reports.
#pragma once

#include <sqlite3.h>

#include <stdexcept>
#include <string>
#include <string_view>

namespace zelio::tool {

// A failure to report on stderr; main() exits with status 1.
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class Db {
  public:
    // Opens `path` with `flags` (SQLITE_OPEN_*); throws Failure when it cannot.
    Db(const std::string& path, int flags);
    ~Db();
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;

    sqlite3* get() const { return db_; }
    void exec(const std::string& sql);
    std::string error() const { return sqlite3_errmsg(db_); }

  private:
    sqlite3* db_ = nullptr;
};

class Stmt {
  public:
    Stmt(const Db& db, const std::string& sql);
    ~Stmt() { sqlite3_finalize(stmt_); }
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;

    Stmt& bind(int index, std::string_view blob);
    Stmt& bind_text(int index, std::string_view text);
    Stmt& bind_int(int index, int value);
    // SQLITE_ROW, SQLITE_DONE or another SQLite code (the statement is not reset).
    int step() { return sqlite3_step(stmt_); }
    void reset() {
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    }
    std::string column(int index) const;
    int column_int(int index) const { return sqlite3_column_int(stmt_, index); }

  private:
    sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace zelio::tool
