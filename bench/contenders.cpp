#include "bench/contenders.h"

#include <sqlite3.h>
#include <strings.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "app/state.h"
#include "bench/bench_installation.h"
#include "bench/plain_rewrite.h"
#include "fix/convertdb.h"
#include "fix/fix_log.h"
#include "fix/fix_run.h"
#include "io/dictionary/dictionary.h"
#include "io/file_table.h"
#include "io/record_ops.h"

namespace corvel::bench {
namespace {

namespace fs = std::filesystem;

// The program's state after init0: file table, dictionary, a prepared connection.
void connect_program(const fs::path& root) {
    setenv("ZELIO_DATA_ROOT", root.c_str(), 1);
    reset_app_state();
    reset_file_table();
    vb_io_init_files();
    init_dictionary();
    vb_io_connect(0, ConnHandle);
    if (vb_io_erc != 0) throw std::runtime_error("no engine connection");
    vb_io_setup(ConnHandle);
    if (vb_io_erc != 0) throw std::runtime_error("io_setup answered " + std::to_string(vb_io_erc));
}

void disconnect_program() {
    vb_io_appTerminate();
    vb_io_disconnect(0, ConnHandle);
}

class Database {
  public:
    Database(const fs::path& file, int flags) {
        if (sqlite3_open_v2(file.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
            std::string error = sqlite3_errmsg(db_);
            sqlite3_close(db_);
            throw std::runtime_error(file.string() + ": " + error);
        }
    }
    ~Database() { sqlite3_close_v2(db_); }
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    sqlite3* get() const { return db_; }
    void exec(const std::string& sql) const {
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
            throw std::runtime_error(sql + ": " + sqlite3_errmsg(db_));
    }
    sqlite3_stmt* prepare(const std::string& sql) const {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
            throw std::runtime_error(sql + ": " + sqlite3_errmsg(db_));
        return stmt;
    }
    void check(int rc, const char* what) const {
        if (rc != SQLITE_OK && rc != SQLITE_ROW && rc != SQLITE_DONE)
            throw std::runtime_error(std::string(what) + ": " + sqlite3_errmsg(db_));
    }

  private:
    sqlite3* db_ = nullptr;
};

std::string_view column(sqlite3_stmt* stmt, int index) {
    const void* data = sqlite3_column_blob(stmt, index);
    return {static_cast<const char*>(data),
            data == nullptr ? 0 : static_cast<std::size_t>(sqlite3_column_bytes(stmt, index))};
}

bool full_sync() {
    const char* s = std::getenv("ZELIO_SYNCHRONOUS");
    return s != nullptr && strcasecmp(s, "FULL") == 0;
}

std::string trimmed(std::string_view text) {
    std::string out(text);
    out.erase(out.find_last_not_of(' ') + 1);
    return out;
}

}  // namespace

Measurement program_fix(const fs::path& root, const fs::path& log_path) {
    connect_program(root);
    FixLog log;
    if (!open_fix_log(log, log_path.wstring())) throw std::runtime_error("no fix log");
    FixContext context;
    context.log = &log;
    FixOutcome outcome;
    const Stopwatch watch;
    const bool fixed =
        convertdb(std::wstring(kBenchName, kBenchName + sizeof kBenchName - 1), context, &outcome);
    const Measurement m = watch.stop(outcome.examined, outcome.rewritten);
    log.close();
    disconnect_program();
    if (!fixed)
        throw std::runtime_error("convertdb did not fix the database: " +
                                 std::to_string(outcome.failure_code));
    return m;
}

Measurement plain_fix(const fs::path& database, bool one_transaction) {
    // The close counts, as the fix's close of the CODE file does: the last connection to leave
    // a WAL database checkpoints it.
    const Stopwatch watch;
    long examined = 0;
    long rewritten = 0;
    {
        Database db(database, SQLITE_OPEN_READWRITE);
        db.exec(std::string("PRAGMA journal_mode=WAL; PRAGMA synchronous=") +
                (full_sync() ? "FULL" : "NORMAL"));
        sqlite3_stmt* next =
            db.prepare("SELECT key, record FROM CODE WHERE key > ?1 ORDER BY key LIMIT 1");
        sqlite3_stmt* update = db.prepare("UPDATE CODE SET record = ?2 WHERE key = ?1");
        if (one_transaction) db.exec("BEGIN");
        std::string key;
        std::string record;
        for (;;) {
            sqlite3_bind_blob(next, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
            const int rc = sqlite3_step(next);
            if (rc == SQLITE_DONE) {
                sqlite3_reset(next);
                break;
            }
            db.check(rc, "next");
            key = column(next, 0);
            record = padded(column(next, 1));
            sqlite3_reset(next);
            ++examined;
            if (!qualifies(record)) continue;
            const std::string fixed = fixed_record(record);
            sqlite3_bind_blob(update, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
            sqlite3_bind_blob(update, 2, fixed.data(), static_cast<int>(fixed.size()),
                              SQLITE_STATIC);
            db.check(sqlite3_step(update), "update");
            sqlite3_reset(update);
            ++rewritten;
        }
        if (one_transaction) db.exec("COMMIT");
        sqlite3_finalize(next);
        sqlite3_finalize(update);
    }
    return watch.stop(examined, rewritten);
}

Measurement program_listing(const fs::path& root) {
    connect_program(root);
    vb_io_setDirectory(ConnHandle, L"data", L"std");
    vb_io_open(kDbFile);
    if (vb_io_erc != 0) throw std::runtime_error("DB file: " + std::to_string(vb_io_erc));
    const Stopwatch watch;
    const std::vector<std::wstring> names = build_database_list();
    const Measurement m = watch.stop(static_cast<long>(names.size()), 0);
    vb_io_close(kDbFile);
    disconnect_program();
    return m;
}

Measurement plain_listing(const fs::path& root) {
    const Stopwatch watch;
    std::vector<std::string> names;
    {
        Database standard(root / "data" / "std.sqlite", SQLITE_OPEN_READWRITE);
        sqlite3_stmt* walk = standard.prepare("SELECT record FROM DB ORDER BY key");
        int rc;
        while ((rc = sqlite3_step(walk)) == SQLITE_ROW) {
            const std::string record = padded(column(walk, 0));
            const std::string name = trimmed(std::string_view(record).substr(0, 10));
            std::string directory = trimmed(std::string_view(record).substr(10, 46));
            std::replace(directory.begin(), directory.end(), '\\', '/');
            const std::string prefix = trimmed(std::string_view(record).substr(116, 3));
            const fs::path file = root / directory / (prefix + ".sqlite");
            sqlite3* db = nullptr;
            if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
                sqlite3_stmt* read = nullptr;
                if (sqlite3_prepare_v2(db,
                                       "SELECT record FROM CONF WHERE key = CAST('C00' AS BLOB)",
                                       -1, &read, nullptr) == SQLITE_OK &&
                    sqlite3_step(read) == SQLITE_ROW) {
                    std::string version = trimmed(padded(column(read, 0)).substr(438, 4));
                    if (strcasecmp(version.c_str(), "500A") == 0) {
                        if (strcasecmp(name.c_str(), "STANDARD") == 0)
                            names.insert(names.begin(), name);
                        else
                            names.push_back(name);
                    }
                }
                sqlite3_finalize(read);
            }
            sqlite3_close(db);
        }
        standard.check(rc, "DB walk");
        sqlite3_finalize(walk);
    }
    return watch.stop(static_cast<long>(names.size()), 0);
}

uint64_t code_table_digest(const fs::path& database) {
    Database db(database, SQLITE_OPEN_READONLY);
    sqlite3_stmt* all = db.prepare("SELECT key, record FROM CODE ORDER BY key");
    uint64_t hash = 0xcbf29ce484222325ULL;
    auto add = [&hash](std::string_view bytes) {
        for (unsigned char c : bytes) hash = (hash ^ c) * 0x100000001b3ULL;
        hash = (hash ^ bytes.size()) * 0x100000001b3ULL;
    };
    int rc;
    while ((rc = sqlite3_step(all)) == SQLITE_ROW) {
        add(column(all, 0));
        add(column(all, 1));
    }
    db.check(rc, "digest");
    sqlite3_finalize(all);
    return hash;
}

}  // namespace corvel::bench
