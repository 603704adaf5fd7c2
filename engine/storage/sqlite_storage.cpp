#include "storage/sqlite_storage.h"

#include <sqlite3.h>
#include <strings.h>

#include <cstdlib>
#include <utility>

#include "common/schema.h"
#include "storage/sqlite_result.h"
#include "zelio32.h"

namespace zelio {
namespace {

constexpr int kBusyTimeoutMs = 500;

// A prepared statement that is reset (ending its implicit transaction) when the scope ends.
class Statement {
  public:
    Statement() = default;
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    int prepare(sqlite3* db, const std::string& sql) {
        return sqlite3_prepare_v3(db, sql.c_str(), static_cast<int>(sql.size()) + 1,
                                  SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr);
    }
    sqlite3_stmt* get() const { return stmt_; }

  private:
    sqlite3_stmt* stmt_ = nullptr;
};

class Use {
  public:
    explicit Use(const Statement& s) : stmt_(s.get()) {}
    ~Use() {
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    }
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;

    void bind(int index, std::string_view bytes) {
        // A zero-length blob, not NULL, for an empty text.
        static const char kEmpty = 0;
        sqlite3_bind_blob(stmt_, index, bytes.empty() ? &kEmpty : bytes.data(),
                          static_cast<int>(bytes.size()), SQLITE_STATIC);
    }
    void bind_text(int index, std::string_view text) {
        sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
    }
    void bind_int(int index, int value) { sqlite3_bind_int(stmt_, index, value); }
    int step() { return sqlite3_step(stmt_); }
    void column(int index, std::string* out) const {
        const void* data = sqlite3_column_blob(stmt_, index);
        int size = sqlite3_column_bytes(stmt_, index);
        out->assign(static_cast<const char*>(data), data == nullptr ? 0 : size);
    }
    int column_int(int index) const { return sqlite3_column_int(stmt_, index); }

  private:
    sqlite3_stmt* stmt_;
};

Result step_error(int rc) {
    Result r = result_from_sqlite(rc);
    return r == ZELIO_OK ? static_cast<Result>(ZELIO_IO_ERROR) : r;
}

class SqliteTable final : public Table {
  public:
    explicit SqliteTable(sqlite3* db) : db_(db) {}

    Result prepare(const std::string& table) {
        std::string t = schema::quoted(table);
        const std::pair<Statement*, std::string> statements[] = {
            {&read_, "SELECT record FROM " + t + " WHERE key = ?1"},
            {&key_after_, "SELECT key FROM " + t + " WHERE key > ?1 ORDER BY key LIMIT 1"},
            {&key_from_, "SELECT key FROM " + t + " WHERE key >= ?1 ORDER BY key LIMIT 1"},
            {&row_after_, "SELECT key, record FROM " + t + " WHERE key > ?1 ORDER BY key LIMIT 2"},
            {&row_from_, "SELECT key, record FROM " + t + " WHERE key >= ?1 ORDER BY key LIMIT 2"},
            {&replace_, "UPDATE " + t + " SET record = ?2 WHERE key = ?1"},
        };
        for (const auto& [statement, sql] : statements) {
            int rc = statement->prepare(db_, sql);
            if (rc != SQLITE_OK) return step_error(rc);
        }
        return ZELIO_OK;
    }

    Result read(std::string_view key, std::string* record) override {
        Use use(read_);
        use.bind(1, key);
        int rc = use.step();
        if (rc == SQLITE_DONE) return ZELIO_NOT_FOUND;
        if (rc != SQLITE_ROW) return step_error(rc);
        use.column(0, record);
        return ZELIO_OK;
    }

    Result next_key(std::string_view from, bool inclusive, std::string* key) override {
        Use use(inclusive ? key_from_ : key_after_);
        use.bind(1, from);
        int rc = use.step();
        if (rc == SQLITE_DONE) return ZELIO_END_OF_FILE;
        if (rc != SQLITE_ROW) return step_error(rc);
        use.column(0, key);
        return ZELIO_OK;
    }

    Result next_record(std::string_view from, bool inclusive, std::string* key, std::string* record,
                       std::string* following, bool* has_following) override {
        Use use(inclusive ? row_from_ : row_after_);
        use.bind(1, from);
        int rc = use.step();
        if (rc == SQLITE_DONE) return ZELIO_END_OF_FILE;
        if (rc != SQLITE_ROW) return step_error(rc);
        use.column(0, key);
        use.column(1, record);
        if (following != nullptr) {
            rc = use.step();
            *has_following = rc == SQLITE_ROW;
            if (rc == SQLITE_ROW) {
                use.column(0, following);
            } else if (rc != SQLITE_DONE) {
                return step_error(rc);
            }
        }
        return ZELIO_OK;
    }

    Result replace(std::string_view key, std::string_view record) override {
        Use use(replace_);
        use.bind(1, key);
        use.bind(2, record);
        int rc = use.step();
        if (rc != SQLITE_DONE) return step_error(rc);
        return static_cast<Result>(sqlite3_changes(db_) == 0 ? ZELIO_NOT_FOUND : ZELIO_OK);
    }

  private:
    sqlite3* db_;
    Statement read_, key_after_, key_from_, row_after_, row_from_, replace_;
};

class SqliteStorage final : public Storage {
  public:
    explicit SqliteStorage(sqlite3* db) : db_(db) {}
    // close_v2 waits for the statements of this storage and its tables to be finalized.
    ~SqliteStorage() override { sqlite3_close_v2(db_); }

    Result configure() {
        sqlite3_busy_timeout(db_, kBusyTimeoutMs);
        const char* sync = std::getenv("ZELIO_SYNCHRONOUS");
        bool full = sync != nullptr && strcasecmp(sync, "FULL") == 0;
        std::string pragmas = "PRAGMA journal_mode=WAL; PRAGMA synchronous=";
        pragmas += full ? "FULL" : "NORMAL";
        int rc = sqlite3_exec(db_, pragmas.c_str(), nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) return step_error(rc);
        Statement probe;
        rc = probe.prepare(db_,
                           "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = '" +
                               std::string(schema::kFilesTable) + "'");
        if (rc != SQLITE_OK) return step_error(rc);
        Use use(probe);
        rc = use.step();
        if (rc != SQLITE_ROW) return step_error(rc);
        if (use.column_int(0) == 0) return ZELIO_NO_DATABASE;
        rc = describe_.prepare(
            db_,
            "SELECT f.key_length FROM zelio_files f JOIN sqlite_master m ON m.type = 'table' "
            "AND m.name = ?3 WHERE f.code = ?1 AND f.subtype = ?2");
        return rc == SQLITE_OK ? static_cast<Result>(ZELIO_OK) : step_error(rc);
    }

    Result describe(std::string_view code, int16_t subtype, int* key_length) override {
        std::string table = schema::table_name(code, subtype);
        Use use(describe_);
        use.bind_text(1, code);
        use.bind_int(2, subtype);
        use.bind_text(3, table);
        int rc = use.step();
        if (rc == SQLITE_DONE) return ZELIO_FILE_NOT_FOUND;
        if (rc != SQLITE_ROW) return step_error(rc);
        int length = use.column_int(0);
        // A key longer than the record buffer cannot be read back; the row is damaged.
        if (length < 1 || length > schema::kRecordSize) return ZELIO_IO_ERROR;
        *key_length = length;
        return ZELIO_OK;
    }

    Result open_table(std::string_view code, int16_t subtype,
                      std::unique_ptr<Table>* table) override {
        auto t = std::make_unique<SqliteTable>(db_);
        Result r = t->prepare(schema::table_name(code, subtype));
        if (r != ZELIO_OK) return r;
        *table = std::move(t);
        return ZELIO_OK;
    }

  private:
    sqlite3* db_;
    Statement describe_;
};

}  // namespace

Result open_sqlite_storage(const std::string& path, std::unique_ptr<Storage>* storage) {
    sqlite3* db = nullptr;
    int rc =
        sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_close_v2(db);
        return result_from_sqlite(rc);
    }
    auto s = std::make_unique<SqliteStorage>(db);
    Result r = s->configure();
    if (r != ZELIO_OK) return r;
    *storage = std::move(s);
    return ZELIO_OK;
}

}  // namespace zelio
