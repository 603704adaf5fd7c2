#include "storage/sqlite/sqlite_storage.h"

#include <sqlite3.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "storage/locks.h"
#include "storage/sqlite/sqlite_result.h"
#include "storage/sqlite/sqlite_schema.h"
#include "storage/storage_error.h"
#include "zelio32.h"

namespace zelio {
namespace {

constexpr int kBusyTimeoutMs = 500;

// The log's length in pages past which a commit copies it back into the database (a
// checkpoint), which ends with the database and the log flushed to the disk: SQLite's own 1000
// pages, and 16,000 (64 MB of 4 KB pages) while the connection commits in groups. A grouped
// walk fills 1000 pages in a group or two, because the records it rewrites in key order lie on
// as many pages, and it then waited for the checkpoints' flushes for most of 39% of its time (a
// walk of 100,000 records took 1.12 to 1.28 times as long with the history, 1.19 to 1.38
// without). The log is removed when the database's last connection closes.
constexpr int kCheckpointPages = 1000;
constexpr int kGroupedCheckpointPages = 16000;

// Records pass through SQLite's page cache and row buffers, the UID file's passwords among them,
// and memory that is let go keeps its bytes until it is used again. SQLite's memory is therefore
// overwritten when SQLite gives it back; a block that a resize would move is copied by hand, so
// that the old one is overwritten too.
sqlite3_mem_methods g_system_memory{};

void wiping_free(void* p) {
    if (p == nullptr) return;
    ::explicit_bzero(p, static_cast<size_t>(g_system_memory.xSize(p)));
    g_system_memory.xFree(p);
}

void* wiping_realloc(void* p, int size) {
    void* moved = g_system_memory.xMalloc(size);
    if (moved == nullptr || p == nullptr) return moved;
    ::memcpy(moved, p, static_cast<size_t>(std::min(size, g_system_memory.xSize(p))));
    wiping_free(p);
    return moved;
}

// A statement of one connection, prepared when it is first needed: a file that is opened only
// for a read, as the database list opens every CONF file, prepares one statement, not six.
class Statement {
  public:
    Statement() = default;
    ~Statement() { finalize(); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    void define(sqlite3* db, std::string sql) {
        db_ = db;
        sql_ = std::move(sql);
    }
    // The prepared statement; nullptr with the SQLite code in *rc when it cannot be prepared.
    sqlite3_stmt* get(int* rc) {
        if (stmt_ == nullptr) {
            *rc = sqlite3_prepare_v3(db_, sql_.c_str(), static_cast<int>(sql_.size()) + 1,
                                     SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr);
            if (*rc != SQLITE_OK) {
                sqlite3_finalize(stmt_);
                stmt_ = nullptr;
            }
        }
        return stmt_;
    }

    void finalize() {
        sqlite3_finalize(stmt_);
        stmt_ = nullptr;
    }

  private:
    sqlite3* db_ = nullptr;
    std::string sql_;
    sqlite3_stmt* stmt_ = nullptr;
};

// One use of a prepared statement, reset (ending its implicit transaction) when the scope ends.
class Use {
  public:
    explicit Use(sqlite3_stmt* stmt) : stmt_(stmt) {}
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
    void bind_int64(int index, int64_t value) { sqlite3_bind_int64(stmt_, index, value); }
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

// "database PATH", for trace lines.
std::string database_name(sqlite3* db) {
    const char* file = sqlite3_db_filename(db, "main");
    return "database " + std::string(file != nullptr ? file : "");
}

// The engine code for the failed SQLite call `rc` on `db` in the step `what`, with SQLite's own
// message beside it in the trace.
Result step_error(sqlite3* db, int rc, std::string_view what) {
    Result r = result_from_sqlite(rc);
    if (r == ZELIO_OK) r = ZELIO_IO_ERROR;
    return storage_error(r, database_name(db) + ": " + std::string(what), sqlite3_errmsg(db));
}

// The history's side of one connection's database: its tables, made when the first rewrite
// that records one finds them missing, and the transaction that holds a rewrite with its row.
// In a commit group that transaction is the group's: begun by its first rewrite, committed by
// end_group(), and rolled back whole by any statement of it that fails.
class SqliteHistory {
  public:
    explicit SqliteHistory(sqlite3* db) : db_(db) {
        begin_.define(db, "BEGIN IMMEDIATE");
        commit_.define(db, "COMMIT");
        forget_session_.define(db, "DELETE FROM zelio_history_sessions WHERE id = ?1");
        session_.define(db,
                        "INSERT INTO zelio_history_sessions(began, user_id, os_user, host, "
                        "program, pid) VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    }

    // Begins the transaction of a recorded rewrite, and stores its session when it is not
    // stored yet (*id then becomes its id). On failure no transaction is open.
    Result begin(const HistorySession& session, int64_t* id) {
        if (!ready_) {
            int rc = sqlite3_table_column_metadata(db_, "main", "zelio_history_rewrites", nullptr,
                                                   nullptr, nullptr, nullptr, nullptr, nullptr);
            if (rc == SQLITE_ERROR) {
                const std::string sql(schema::kCreateHistorySql);
                rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr);
            }
            if (rc != SQLITE_OK) return fail(rc, "making the history tables");
            ready_ = true;
        }
        if (Result r = begin_transaction(); r != ZELIO_OK) return r;
        *id = session.id;
        if (*id != 0) return ZELIO_OK;
        int rc = SQLITE_OK;
        sqlite3_stmt* stmt = session_.get(&rc);
        if (stmt != nullptr) {
            Use use(stmt);
            use.bind_text(1, session.began);
            use.bind_text(2, session.who.user_id);
            use.bind_text(3, session.who.os_user);
            use.bind_text(4, session.who.host);
            use.bind_text(5, session.who.program);
            use.bind_int64(6, session.who.pid);
            rc = use.step();
        }
        if (rc != SQLITE_DONE) return fail(rc, "recording a history session");
        *id = sqlite3_last_insert_rowid(db_);
        return ZELIO_OK;
    }

    // The transaction of a rewrite, or in a group the group's, begun if it is not yet. On failure
    // no transaction is open (and the group is lost).
    Result begin_transaction() {
        if (grouping_ && open_) {
            // A failure that SQLite answered with a rollback of its own (a full disk, an I/O
            // error) leaves no transaction: a rewrite now would be committed on its own.
            if (sqlite3_get_autocommit(db_) == 0) return ZELIO_OK;
            roll_back();
            return storage_error(ZELIO_IO_ERROR,
                                 database_name(db_) + ": the group's transaction was rolled back");
        }
        if (int rc = step(begin_); rc != SQLITE_DONE) return fail(rc, "beginning a rewrite");
        open_ = grouping_;
        return ZELIO_OK;
    }

    // The end of a rewrite's transaction: its commit, or in a group the count of its rewrites.
    Result commit() {
        if (grouping_) {
            ++accepted_;
            return ZELIO_OK;
        }
        if (int rc = step(commit_); rc != SQLITE_DONE) return fail(rc, "committing a rewrite");
        return ZELIO_OK;
    }

    // A rewrite that found no record: nothing of it stays, but in a group what the group holds
    // does. `session` is the session's id when this rewrite stored it, else 0.
    Result not_found(int64_t session) {
        if (!grouping_) {
            roll_back();
            return ZELIO_NOT_FOUND;
        }
        if (session == 0) return ZELIO_NOT_FOUND;
        int rc = SQLITE_OK;
        if (sqlite3_stmt* stmt = forget_session_.get(&rc); stmt != nullptr) {
            Use use(stmt);
            use.bind_int64(1, session);
            rc = use.step();
        }
        if (rc != SQLITE_DONE) return fail(rc, "forgetting an unused history session");
        return ZELIO_NOT_FOUND;
    }

    // Ends the open transaction, if any, with nothing of it kept (the group's too).
    void roll_back() {
        if (sqlite3_get_autocommit(db_) == 0)
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        grouping_ = open_ = false;
        accepted_ = 0;
    }

    // The failure of `what`, with the transaction rolled back.
    Result fail(int rc, std::string_view what) {
        Result r = step_error(db_, rc, what);
        roll_back();
        return r;
    }

    // Commit groups (Storage::begin_group).
    void begin_group() {
        if (grouping_) return;
        grouping_ = true;
        open_ = false;
        accepted_ = 0;
    }
    bool in_group() const { return grouping_; }
    // Commits the group: *accepted gets the number of its rewrites. On failure it is rolled
    // back whole.
    Result end_group(size_t* accepted) {
        *accepted = accepted_;
        Result r = ZELIO_OK;
        if (grouping_ && open_) {
            if (sqlite3_get_autocommit(db_) != 0) {
                r = storage_error(ZELIO_IO_ERROR,
                                  database_name(db_) + ": the group's transaction was rolled back");
            } else if (int rc = step(commit_); rc != SQLITE_DONE) {
                r = step_error(db_, rc, "committing a group of rewrites");
            }
        }
        roll_back();  // nothing left open after a failed commit; no-op after a good one
        return r;
    }

    void finalize() {
        for (Statement* statement : {&begin_, &commit_, &session_, &forget_session_})
            statement->finalize();
    }

  private:
    static int step(Statement& statement) {
        int rc = SQLITE_OK;
        sqlite3_stmt* stmt = statement.get(&rc);
        if (stmt == nullptr) return rc;
        Use use(stmt);
        return use.step();
    }

    sqlite3* db_;
    bool ready_ = false;
    bool grouping_ = false;  // a group is begun
    bool open_ = false;      // and its transaction too
    size_t accepted_ = 0;    // the group's rewrites
    Statement begin_, commit_, session_, forget_session_;
};

class SqliteTable final : public Table {
  public:
    SqliteTable(sqlite3* db, SqliteHistory* history) : db_(db), history_(history) {}
    // A closed file's records leave the connection's cache: the pages go back, overwritten, and
    // are read again from the file when next needed.
    ~SqliteTable() override {
        for (Statement* statement :
             {&read_, &key_after_, &key_from_, &row_after_, &row_from_, &replace_, &record_}) {
            statement->finalize();
        }
        sqlite3_db_release_memory(db_);
    }

    void define(const std::string& table) {
        name_ = table;
        std::string t = schema::quoted(table);
        const std::pair<Statement*, std::string> statements[] = {
            {&read_, "SELECT record FROM " + t + " WHERE key = ?1"},
            {&key_after_, "SELECT key FROM " + t + " WHERE key > ?1 ORDER BY key LIMIT 1"},
            {&key_from_, "SELECT key FROM " + t + " WHERE key >= ?1 ORDER BY key LIMIT 1"},
            {&row_after_, "SELECT key, record FROM " + t + " WHERE key > ?1 ORDER BY key LIMIT 2"},
            {&row_from_, "SELECT key, record FROM " + t + " WHERE key >= ?1 ORDER BY key LIMIT 2"},
            {&replace_, "UPDATE " + t + " SET record = ?2 WHERE key = ?1"},
            {&record_,
             "INSERT INTO zelio_history_rewrites(id, session, seq, at, code, subtype, key, "
             "record_before, record_after) SELECT (?3 << " +
                 std::to_string(schema::kHistorySessionShift) +
                 ") + ?4, ?3, ?4, ?5, ?6, ?7, key, "
                 "CASE WHEN ?8 THEN record END, CASE WHEN ?8 THEN ?2 END FROM " +
                 t + " WHERE key = ?1"},
        };
        for (const auto& [statement, sql] : statements) statement->define(db_, sql);
    }

    Result read(std::string_view key, std::string* record) override {
        int rc = SQLITE_OK;
        sqlite3_stmt* stmt = read_.get(&rc);
        if (stmt == nullptr) return error(rc, "reading a record of");
        Use use(stmt);
        use.bind(1, key);
        rc = use.step();
        if (rc == SQLITE_DONE) return ZELIO_NOT_FOUND;
        if (rc != SQLITE_ROW) return error(rc, "reading a record of");
        use.column(0, record);
        return ZELIO_OK;
    }

    Result next_key(std::string_view from, bool inclusive, std::string* key) override {
        int rc = SQLITE_OK;
        sqlite3_stmt* stmt = (inclusive ? key_from_ : key_after_).get(&rc);
        if (stmt == nullptr) return error(rc, "reading a key of");
        Use use(stmt);
        use.bind(1, from);
        rc = use.step();
        if (rc == SQLITE_DONE) return ZELIO_END_OF_FILE;
        if (rc != SQLITE_ROW) return error(rc, "reading a key of");
        use.column(0, key);
        return ZELIO_OK;
    }

    Result next_record(std::string_view from, bool inclusive, std::string* key, std::string* record,
                       std::string* following, bool* has_following) override {
        int rc = SQLITE_OK;
        sqlite3_stmt* stmt = (inclusive ? row_from_ : row_after_).get(&rc);
        if (stmt == nullptr) return error(rc, "reading the next record of");
        Use use(stmt);
        use.bind(1, from);
        rc = use.step();
        if (rc == SQLITE_DONE) return ZELIO_END_OF_FILE;
        if (rc != SQLITE_ROW) return error(rc, "reading the next record of");
        use.column(0, key);
        use.column(1, record);
        if (following != nullptr) {
            rc = use.step();
            *has_following = rc == SQLITE_ROW;
            if (rc == SQLITE_ROW) {
                use.column(0, following);
            } else if (rc != SQLITE_DONE) {
                return error(rc, "reading the next record of");
            }
        }
        return ZELIO_OK;
    }

    Result replace(std::string_view key, std::string_view record, HistoryWrite* history) override {
        if (history != nullptr) return replace_recorded(key, record, *history);
        if (history_->in_group()) return replace_grouped(key, record);
        int rc = SQLITE_OK;
        sqlite3_stmt* stmt = replace_.get(&rc);
        if (stmt == nullptr) return error(rc, "rewriting a record of");
        Use use(stmt);
        use.bind(1, key);
        use.bind(2, record);
        rc = use.step();
        if (rc != SQLITE_DONE) return error(rc, "rewriting a record of");
        return static_cast<Result>(sqlite3_changes(db_) == 0 ? ZELIO_NOT_FOUND : ZELIO_OK);
    }

  private:
    // A rewrite without history in the group's transaction.
    Result replace_grouped(std::string_view key, std::string_view record) {
        if (Result r = history_->begin_transaction(); r != ZELIO_OK) return r;
        int rc = SQLITE_OK;
        if (sqlite3_stmt* stmt = replace_.get(&rc); stmt != nullptr) {
            Use use(stmt);
            use.bind(1, key);
            use.bind(2, record);
            rc = use.step();
        }
        if (rc != SQLITE_DONE) return history_->fail(rc, "rewriting a record of " + name_);
        if (sqlite3_changes(db_) == 0) return ZELIO_NOT_FOUND;
        return history_->commit();
    }

    // The history row (with the record as it was, read in the same transaction) and then the
    // rewrite, committed together.
    Result replace_recorded(std::string_view key, std::string_view record, HistoryWrite& history) {
        HistorySession& session = *history.session;
        int64_t id = 0;
        if (Result r = history_->begin(session, &id); r != ZELIO_OK) return r;
        int rc = SQLITE_OK;
        if (sqlite3_stmt* stmt = record_.get(&rc); stmt != nullptr) {
            Use use(stmt);
            use.bind(1, key);
            use.bind(2, record);
            use.bind_int64(3, id);
            use.bind_int64(4, session.rewrites + 1);
            use.bind_text(5, history.time);
            use.bind_text(6, history.code);
            use.bind_int(7, history.subtype);
            use.bind_int(8, history.images ? 1 : 0);
            rc = use.step();
        }
        if (rc != SQLITE_DONE) return history_->fail(rc, "recording a rewrite of " + name_);
        if (sqlite3_changes(db_) == 0) return history_->not_found(session.id == 0 ? id : 0);
        if (sqlite3_stmt* stmt = replace_.get(&rc); stmt != nullptr) {
            Use use(stmt);
            use.bind(1, key);
            use.bind(2, record);
            rc = use.step();
        }
        if (rc != SQLITE_DONE) return history_->fail(rc, "rewriting a record of " + name_);
        if (Result r = history_->commit(); r != ZELIO_OK) return r;
        session.id = id;
        ++session.rewrites;
        return ZELIO_OK;
    }

    Result error(int rc, const char* step) const {
        return step_error(db_, rc, std::string(step) + " " + name_);
    }

    sqlite3* db_;
    SqliteHistory* history_;
    std::string name_;
    Statement read_, key_after_, key_from_, row_after_, row_from_, replace_, record_;
};

class SqliteStorage final : public Storage {
  public:
    explicit SqliteStorage(sqlite3* db) : db_(db), history_(db) {}
    // close_v2 waits for the statements of this storage and its tables to be finalized.
    ~SqliteStorage() override {
        history_.finalize();
        describe_.finalize();
        sqlite3_close_v2(db_);
    }

    Result configure() {
        sqlite3_busy_timeout(db_, kBusyTimeoutMs);
        // Small buffers from the allocator too, not from the connection's own slots, which are
        // reused without being overwritten.
        sqlite3_db_config(db_, SQLITE_DBCONFIG_LOOKASIDE, nullptr, 0, 0);
        const char* sync = std::getenv("ZELIO_SYNCHRONOUS");
        bool full = sync != nullptr && strcasecmp(sync, "FULL") == 0;
        std::string pragmas = "PRAGMA journal_mode=WAL; PRAGMA synchronous=";
        pragmas += full ? "FULL" : "NORMAL";
        int rc = sqlite3_exec(db_, pragmas.c_str(), nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) return step_error(db_, rc, "opening");
        // Whether the files table is there, from the schema as SQLite loads it, without a
        // statement to prepare: the database list opens every database for one read.
        const std::string files(schema::kFilesTable);
        rc = sqlite3_table_column_metadata(db_, "main", files.c_str(), nullptr, nullptr, nullptr,
                                           nullptr, nullptr, nullptr);
        if (rc == SQLITE_ERROR) {
            return storage_error(ZELIO_NO_DATABASE, database_name(db_) + " has no table " + files +
                                                        ": no engine database");
        }
        if (rc != SQLITE_OK) return step_error(db_, rc, "opening");
        describe_.define(
            db_,
            "SELECT f.key_length FROM zelio_files f JOIN sqlite_master m ON m.type = 'table' "
            "AND m.name = ?3 WHERE f.code = ?1 AND f.subtype = ?2");
        return ZELIO_OK;
    }

    Result describe(std::string_view code, int16_t subtype, int* key_length) override {
        std::string table = schema::table_name(code, subtype);
        int rc = SQLITE_OK;
        sqlite3_stmt* stmt = describe_.get(&rc);
        if (stmt == nullptr) return step_error(db_, rc, "describing " + table);
        Use use(stmt);
        use.bind_text(1, code);
        use.bind_int(2, subtype);
        use.bind_text(3, table);
        rc = use.step();
        if (rc == SQLITE_DONE) return ZELIO_FILE_NOT_FOUND;
        if (rc != SQLITE_ROW) return step_error(db_, rc, "describing " + table);
        int length = use.column_int(0);
        // A key longer than the record buffer cannot be read back; the row is damaged.
        if (length < 1 || length > schema::kRecordSize) {
            return storage_error(ZELIO_IO_ERROR, database_name(db_) + ": file " + table +
                                                     " has the bad key length " +
                                                     std::to_string(length));
        }
        *key_length = length;
        return ZELIO_OK;
    }

    bool begin_group() override {
        history_.begin_group();
        return true;
    }
    bool in_group() const override { return history_.in_group(); }
    void set_grouping(bool on) override {
        sqlite3_wal_autocheckpoint(db_, on ? kGroupedCheckpointPages : kCheckpointPages);
    }
    void abandon_group() override { history_.roll_back(); }
    Result end_group(Locks& locks, const std::vector<HeldRecordLock>& unlocks,
                     std::vector<Result>* outcomes) override {
        size_t accepted = 0;
        Result r = history_.end_group(&accepted);
        outcomes->assign(accepted, r);
        // Only now: until the commit another connection would read the records as they were.
        for (const HeldRecordLock& held : unlocks) locks.unlock_record(held.lock, held.token);
        return r;
    }

    Result open_table(std::string_view code, int16_t subtype,
                      std::unique_ptr<Table>* table) override {
        const std::string name = schema::table_name(code, subtype);
        if (Result r = check_key_types(name); r != ZELIO_OK) return r;
        auto t = std::make_unique<SqliteTable>(db_, &history_);
        t->define(name);
        *table = std::move(t);
        return ZELIO_OK;
    }

  private:
    // A key written by hand as a text or a number is invisible to reads and walks by bytes: a
    // walk would pass over its row and report the file done. Such a file is refused whole.
    Result check_key_types(const std::string& table) {
        Statement probe;
        probe.define(db_, schema::first_key_type_sql(table));
        int rc = SQLITE_OK;
        sqlite3_stmt* stmt = probe.get(&rc);
        if (stmt == nullptr) return step_error(db_, rc, "checking the keys of " + table);
        Use use(stmt);
        rc = use.step();
        if (rc == SQLITE_DONE) return ZELIO_OK;
        if (rc != SQLITE_ROW) return step_error(db_, rc, "checking the keys of " + table);
        std::string type;
        use.column(0, &type);
        if (type == "blob") return ZELIO_OK;
        return storage_error(ZELIO_BAD_KEY_TYPE, database_name(db_) + ": file " + table +
                                                     " has a key stored as " + type);
    }

    sqlite3* db_;
    SqliteHistory history_;
    Statement describe_;
};

}  // namespace

// Only possible before SQLite's first use in the process; in a process that used SQLite before
// loading the engine, its memory stays as SQLite handles it.
void use_wiping_memory() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (sqlite3_config(SQLITE_CONFIG_GETMALLOC, &g_system_memory) != SQLITE_OK) return;
        sqlite3_mem_methods wiping = g_system_memory;
        wiping.xFree = wiping_free;
        wiping.xRealloc = wiping_realloc;
        if (sqlite3_config(SQLITE_CONFIG_MALLOC, &wiping) != SQLITE_OK) return;
        // Every page from the allocator above and back to it when dropped, none kept in a block
        // of SQLite's own.
        sqlite3_config(SQLITE_CONFIG_PAGECACHE, nullptr, 0, 0);
        // The engine reads no memory statistics and sets no heap limit: without them SQLite
        // takes no global mutex around every allocation and release.
        sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    });
}

Result open_sqlite_storage(const std::string& path, std::unique_ptr<Storage>* storage) {
    use_wiping_memory();
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW,
                             nullptr);
    if (rc != SQLITE_OK) {
        Result r = result_from_sqlite(rc);
        r = storage_error(r == ZELIO_OK ? static_cast<Result>(ZELIO_IO_ERROR) : r,
                          "database " + path + ": opening",
                          db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
        sqlite3_close_v2(db);
        return r;
    }
    auto s = std::make_unique<SqliteStorage>(db);
    Result r = s->configure();
    if (r != ZELIO_OK) return r;
    *storage = std::move(s);
    return ZELIO_OK;
}

}  // namespace zelio
