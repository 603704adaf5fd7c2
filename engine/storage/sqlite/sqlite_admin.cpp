// The admin side of the SQLite storage: whole database files, made under a temporary name and
// linked into place only when complete, so that a failure never leaves a half-made file.
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>

#include "storage/admin.h"
#include "storage/sqlite/sqlite_backend.h"
#include "storage/sqlite/sqlite_schema.h"

namespace zelio {
namespace {

using Kind = AdminError::Kind;

class Db {
  public:
    // Opens `path` with `flags` (SQLITE_OPEN_*); throws AdminError when it cannot. A database file
    // that is a symbolic link is refused, as the engine refuses it.
    Db(const std::string& path, int flags) {
        int rc = sqlite3_open_v2(path.c_str(), &db_, flags | SQLITE_OPEN_NOFOLLOW, nullptr);
        if (rc != SQLITE_OK) {
            std::string message = db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
            sqlite3_close_v2(db_);
            db_ = nullptr;
            throw AdminError("cannot open " + path + ": " + message);
        }
        sqlite3_busy_timeout(db_, 5000);
    }
    ~Db() { sqlite3_close_v2(db_); }
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;

    sqlite3* get() const { return db_; }
    void exec(const std::string& sql) {
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
            throw AdminError(error());
        }
    }
    std::string error() const { return sqlite3_errmsg(db_); }

  private:
    sqlite3* db_ = nullptr;
};

class Stmt {
  public:
    Stmt(const Db& db, const std::string& sql) {
        if (sqlite3_prepare_v2(db.get(), sql.c_str(), -1, &stmt_, nullptr) != SQLITE_OK) {
            throw AdminError(db.error());
        }
    }
    ~Stmt() { sqlite3_finalize(stmt_); }
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;

    Stmt& bind(int index, std::string_view blob) {
        static const char kEmpty = 0;  // a zero-length blob, not NULL
        sqlite3_bind_blob(stmt_, index, blob.empty() ? &kEmpty : blob.data(),
                          static_cast<int>(blob.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Stmt& bind_text(int index, std::string_view text) {
        sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()),
                          SQLITE_TRANSIENT);
        return *this;
    }
    Stmt& bind_int(int index, int value) {
        sqlite3_bind_int(stmt_, index, value);
        return *this;
    }
    // SQLITE_ROW, SQLITE_DONE or another SQLite code (the statement is not reset).
    int step() { return sqlite3_step(stmt_); }
    sqlite3_stmt* get() const { return stmt_; }
    void reset() {
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    }
    std::string_view column(int index) const {
        const void* data = sqlite3_column_blob(stmt_, index);
        int size = sqlite3_column_bytes(stmt_, index);
        return data == nullptr ? std::string_view()
                               : std::string_view(static_cast<const char*>(data), size);
    }
    int64_t column_int(int index) const { return sqlite3_column_int64(stmt_, index); }
    bool column_null(int index) const { return sqlite3_column_type(stmt_, index) == SQLITE_NULL; }

  private:
    sqlite3_stmt* stmt_ = nullptr;
};

// A database file under a temporary name beside its final one, removed with its companions
// unless it was published.
class TemporaryFile {
  public:
    explicit TemporaryFile(const std::string& final_path)
        : path_(final_path + ".tmp-" + std::to_string(getpid())) {
        remove_all();
    }
    ~TemporaryFile() {
        if (!kept_) remove_all();
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    const std::string& path() const { return path_; }
    // Gives the finished file its final name; refuses to replace an existing file.
    void publish(const std::string& final_path) {
        if (link(path_.c_str(), final_path.c_str()) != 0) {
            throw AdminError(final_path + ": " + std::strerror(errno));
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

// Inserts into the tables of one open transaction of `db`; rolls it back unless committed.
class SqliteWriter : public Writer {
  public:
    explicit SqliteWriter(std::unique_ptr<Db> db) : db_(std::move(db)) {}
    ~SqliteWriter() override {
        inserts_.clear();
        if (db_ && !committed_) sqlite3_exec(db_->get(), "ROLLBACK", nullptr, nullptr, nullptr);
    }

    void insert(const FileDef& file, std::string_view key, std::string_view record) override {
        std::string table = schema::table_name(file.code, file.subtype);
        auto it = inserts_.find(table);
        if (it == inserts_.end()) {
            auto stmt = std::make_unique<Stmt>(
                *db_, "INSERT INTO " + schema::quoted(table) + "(key, record) VALUES (?1, ?2)");
            it = inserts_.emplace(table, std::move(stmt)).first;
        }
        Stmt& insert = *it->second;
        insert.bind(1, key).bind(2, record);
        int rc = insert.step();
        insert.reset();
        if ((rc & 0xff) == SQLITE_CONSTRAINT) {
            throw AdminError(Kind::kDuplicateKey, db_->error(), std::string(key));
        }
        if (rc != SQLITE_DONE) throw AdminError(db_->error());
    }

    Db& db() { return *db_; }

    void commit() override {
        inserts_.clear();
        db_->exec("COMMIT");
        committed_ = true;
    }

  protected:
    std::unique_ptr<Db> db_;
    std::map<std::string, std::unique_ptr<Stmt>> inserts_;
    bool committed_ = false;
};

// A new database: its file gets its final name only once everything in it is committed.
class CreateWriter final : public SqliteWriter {
  public:
    CreateWriter(std::unique_ptr<TemporaryFile> file, std::unique_ptr<Db> db, std::string path)
        : SqliteWriter(std::move(db)), file_(std::move(file)), path_(std::move(path)) {}
    ~CreateWriter() override {
        inserts_.clear();
        db_.reset();  // closed (rolled back) before its file goes
    }

    void commit() override {
        SqliteWriter::commit();
        db_.reset();
        file_->publish(path_);
    }

  private:
    std::unique_ptr<TemporaryFile> file_;  // declared first: removed after the database closes
    std::string path_;
};

// A new database file at `path` with `files`, empty, named only at commit() (Admin::create_file).
std::unique_ptr<Writer> create_sqlite_file(const std::string& path,
                                           std::span<const FileDef> files) {
    if (access(path.c_str(), F_OK) == 0) throw AdminError(Kind::kExists, path + " already exists");
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    if (ec) throw AdminError("cannot create the directory of " + path + ": " + ec.message());

    auto temporary = std::make_unique<TemporaryFile>(path);
    auto db = std::make_unique<Db>(temporary->path(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    db->exec("PRAGMA journal_mode=WAL");
    db->exec("BEGIN");
    auto writer = std::make_unique<CreateWriter>(std::move(temporary), std::move(db), path);
    Db& d = writer->db();
    d.exec(std::string(schema::kCreateFilesTable));
    d.exec(std::string(schema::kCreateHistorySql));
    Stmt insert(d, "INSERT INTO zelio_files(code, subtype, key_length) VALUES (?1, ?2, ?3)");
    for (const FileDef& f : files) {
        insert.bind_text(1, f.code).bind_int(2, f.subtype).bind_int(3, f.key_length);
        if (insert.step() != SQLITE_DONE) throw AdminError(d.error());
        insert.reset();
        d.exec(schema::create_table_sql(schema::table_name(f.code, f.subtype)));
    }
    return writer;
}

class SqliteAdmin final : public Admin {
  public:
    std::string where(const Locator& locator, bool must_exist) override {
        std::optional<std::string> path = sqlite_database_path(locator);
        if (!path) {
            throw AdminError("a directory with a drive letter names no database: " +
                             locator.directory);
        }
        struct stat st;
        if (must_exist && (stat(path->c_str(), &st) != 0 || !S_ISREG(st.st_mode))) {
            throw AdminError(Kind::kNoDatabase, "no database " + *path);
        }
        if (must_exist) {
            if (std::optional<MovedMark> mark = sqlite_moved_mark(*path)) {
                throw AdminError(Kind::kMoved,
                                 *path + " was moved to " + mark->target + " at " + mark->at +
                                     ": ZELIO_STORAGE=postgresql works on it there (zelio copy "
                                     "--to sqlite brings it back)");
            }
        }
        return *path;
    }

    std::optional<MovedMark> moved(const Locator& locator) override {
        std::optional<std::string> path = sqlite_database_path(locator);
        if (!path) return std::nullopt;
        return sqlite_moved_mark(*path);
    }

    std::unique_ptr<Writer> mark_moved(const Locator& locator, const MovedMark& mark) override {
        auto db = std::make_unique<Db>(existing_path(locator), SQLITE_OPEN_READWRITE);
        db->exec("BEGIN IMMEDIATE");
        db->exec("CREATE TABLE IF NOT EXISTS " + schema::quoted(kMovedTable) +
                 "(target TEXT NOT NULL, at TEXT NOT NULL)");
        db->exec("DELETE FROM " + schema::quoted(kMovedTable));
        Stmt insert(*db,
                    "INSERT INTO " + schema::quoted(kMovedTable) + "(target, at) VALUES (?1, ?2)");
        insert.bind_text(1, mark.target).bind_text(2, mark.at);
        if (insert.step() != SQLITE_DONE) throw AdminError(db->error());
        return std::make_unique<SqliteWriter>(std::move(db));
    }

    std::unique_ptr<Writer> replace_moved(const Locator& locator,
                                          std::span<const FileDef> files) override {
        auto db = std::make_unique<Db>(existing_path(locator), SQLITE_OPEN_READWRITE);
        db->exec("BEGIN IMMEDIATE");
        {
            Stmt marked(*db,
                        "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = '" +
                            std::string(kMovedTable) + "'");
            if (marked.step() != SQLITE_ROW || marked.column_int(0) == 0) {
                throw AdminError(Kind::kExists, existing_path(locator) + " already exists");
            }
        }
        std::vector<std::string> old_tables;
        {
            Stmt list(*db, "SELECT code, subtype FROM zelio_files");
            int rc;
            while ((rc = list.step()) == SQLITE_ROW) {
                old_tables.push_back(
                    schema::table_name(list.column(0), static_cast<int16_t>(list.column_int(1))));
            }
            if (rc != SQLITE_DONE) throw AdminError(db->error());
        }
        for (const std::string& table : old_tables) {
            db->exec("DROP TABLE IF EXISTS " + schema::quoted(table));
        }
        db->exec("DELETE FROM zelio_files");
        Stmt insert(*db, "INSERT INTO zelio_files(code, subtype, key_length) VALUES (?1, ?2, ?3)");
        for (const FileDef& f : files) {
            insert.bind_text(1, f.code).bind_int(2, f.subtype).bind_int(3, f.key_length);
            if (insert.step() != SQLITE_DONE) throw AdminError(db->error());
            insert.reset();
            db->exec(schema::create_table_sql(schema::table_name(f.code, f.subtype)));
        }
        db->exec("DROP TABLE " + schema::quoted(kMovedTable));
        return std::make_unique<SqliteWriter>(std::move(db));
    }

    std::unique_ptr<Writer> create(const Locator& locator,
                                   std::span<const FileDef> files) override {
        return create_sqlite_file(where(locator, false), files);
    }

    std::unique_ptr<Writer> create_file(const std::string& path,
                                        std::span<const FileDef> files) override {
        return create_sqlite_file(path, files);
    }

    std::vector<FileEntry> files(const Locator& locator) override {
        Db db(where(locator, true), SQLITE_OPEN_READWRITE);
        Stmt list(db, "SELECT code, subtype, key_length FROM zelio_files ORDER BY rowid");
        std::vector<FileEntry> out;
        int rc;
        while ((rc = list.step()) == SQLITE_ROW) {
            FileEntry entry;
            entry.def.code = list.column(0);
            entry.def.subtype = static_cast<int16_t>(list.column_int(1));
            entry.def.key_length = static_cast<int>(list.column_int(2));
            std::string table = schema::table_name(entry.def.code, entry.def.subtype);
            try {
                Stmt rows(db, "SELECT count(*) FROM " + schema::quoted(table));
                if (rows.step() == SQLITE_ROW) entry.records = rows.column_int(0);
            } catch (const AdminError&) {
                // A file listed without its table: no count.
            }
            out.push_back(std::move(entry));
        }
        if (rc != SQLITE_DONE) throw AdminError(db.error());
        return out;
    }

    std::optional<FileDef> file(const Locator& locator, std::string_view code,
                                int16_t subtype) override {
        Db db(where(locator, true), SQLITE_OPEN_READWRITE);
        Stmt find(db, "SELECT key_length FROM zelio_files WHERE code = ?1 AND subtype = ?2");
        find.bind_text(1, code).bind_int(2, subtype);
        int rc = find.step();
        if (rc == SQLITE_DONE) return std::nullopt;
        if (rc != SQLITE_ROW) throw AdminError(db.error());
        return FileDef{std::string(code), subtype, static_cast<int>(find.column_int(0))};
    }

    std::unique_ptr<Writer> load(const Locator& locator) override {
        auto db = std::make_unique<Db>(where(locator, true), SQLITE_OPEN_READWRITE);
        db->exec("BEGIN IMMEDIATE");
        return std::make_unique<SqliteWriter>(std::move(db));
    }

    void dump(const Locator& locator, const FileDef& file,
              const std::function<void(std::string_view, std::string_view)>& each) override {
        Db db(where(locator, true), SQLITE_OPEN_READWRITE);
        // One statement: one read transaction, whatever others commit meanwhile.
        Stmt rows(db, "SELECT key, record FROM " +
                          schema::quoted(schema::table_name(file.code, file.subtype)) +
                          " ORDER BY key");
        int rc;
        while ((rc = rows.step()) == SQLITE_ROW) each(rows.column(0), rows.column(1));
        if (rc != SQLITE_DONE) throw AdminError(db.error());
    }

    void backup(const Locator& locator, const std::string& destination) override {
        Db source(where(locator, true), SQLITE_OPEN_READWRITE);
        if (access(destination.c_str(), F_OK) == 0) {
            throw AdminError(Kind::kExists, destination + " already exists");
        }
        TemporaryFile temporary(destination);
        {
            Db target(temporary.path(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
            sqlite3_backup* copy = sqlite3_backup_init(target.get(), "main", source.get(), "main");
            if (copy == nullptr) throw AdminError(target.error());
            int rc = sqlite3_backup_step(copy, -1);  // one step: one consistent snapshot
            sqlite3_backup_finish(copy);
            if (rc != SQLITE_DONE) {
                throw AdminError(std::string("backup failed: ") + sqlite3_errstr(rc));
            }
            Stmt check(target, "PRAGMA integrity_check");
            if (check.step() != SQLITE_ROW || check.column(0) != "ok") {
                throw AdminError("the copy does not pass the integrity check");
            }
        }
        temporary.publish(destination);
    }

    std::vector<SessionEntry> sessions(const Locator& locator) override {
        Db db(where(locator, true), SQLITE_OPEN_READWRITE);
        std::vector<SessionEntry> out;
        ReadTransaction read(db);
        if (!has_history(db)) return out;
        // A session's rewrites are the rows of ids from its first, numbered from 1 without gaps
        // (rows go only with their whole session): the seq of its last row counts them, found
        // by one step down the rowid b-tree.
        Stmt list(db,
                  "SELECT id, began, user_id, os_user, host, program, pid, coalesce((SELECT "
                  "seq FROM zelio_history_rewrites r WHERE r.id >= " +
                      first_id("s.id") + " AND r.id < " + first_id("s.id + 1") +
                      " ORDER BY r.id DESC LIMIT 1), 0) FROM zelio_history_sessions s "
                      "ORDER BY began, id");
        int rc;
        while ((rc = list.step()) == SQLITE_ROW) {
            SessionEntry e;
            e.id = list.column_int(0);
            e.began = list.column(1);
            e.user_id = list.column(2);
            e.os_user = list.column(3);
            e.host = list.column(4);
            e.program = list.column(5);
            e.pid = list.column_int(6);
            e.rewrites = list.column_int(7);
            out.push_back(std::move(e));
        }
        if (rc != SQLITE_DONE) throw AdminError(db.error());
        return out;
    }

    void list_rewrites(const Locator& locator, int64_t session, int64_t first, int64_t last,
                       bool images, bool repeated_only,
                       const std::function<void(const RewriteEntry&)>& each) override {
        Db db(where(locator, true), SQLITE_OPEN_READWRITE);
        ReadTransaction read(db);
        if (!has_history(db)) return;
        const std::string range =
            "id >= " + first_id("?1") + " + ?2 AND id <= " + first_id("?1") + " + ?3";
        // The grouping sorts the session in SQLite's sorter, which spills to a temporary file
        // beyond its cache: the process's memory stays the same for any session.
        const std::string repeated =
            repeated_only ? " AND (code, subtype, key) IN (SELECT code, subtype, key FROM "
                            "zelio_history_rewrites WHERE " +
                                range + " GROUP BY code, subtype, key HAVING count(*) > 1)"
                          : std::string();
        Stmt list(db, std::string("SELECT seq, at, code, subtype, key, ") +
                          (images ? "record_before, record_after" : "NULL, NULL") +
                          " FROM zelio_history_rewrites WHERE " + range + repeated +
                          " ORDER BY id");
        // A seq is below 2^32: beyond that, the rows of the next session begin.
        constexpr int64_t kSeqLimit = (int64_t{1} << schema::kHistorySessionShift) - 1;
        sqlite3_bind_int64(list.get(), 1, session);
        sqlite3_bind_int64(list.get(), 2, std::clamp<int64_t>(first, 0, kSeqLimit));
        sqlite3_bind_int64(list.get(), 3, std::clamp<int64_t>(last, -1, kSeqLimit));
        int rc;
        while ((rc = list.step()) == SQLITE_ROW) {
            RewriteEntry e;
            e.seq = list.column_int(0);
            e.time = list.column(1);
            e.code = list.column(2);
            e.subtype = static_cast<int16_t>(list.column_int(3));
            e.key = list.column(4);
            if (!list.column_null(5)) e.before = std::string(list.column(5));
            if (!list.column_null(6)) e.after = std::string(list.column(6));
            each(e);
        }
        if (rc != SQLITE_DONE) throw AdminError(db.error());
    }

    int64_t prune(const Locator& locator, std::string_view before) override {
        Db db(where(locator, true), SQLITE_OPEN_READWRITE);
        db.exec("BEGIN IMMEDIATE");  // rolled back when the Db closes without COMMIT
        if (!has_history(db)) return 0;
        Stmt old(db, "SELECT id FROM zelio_history_sessions WHERE began < ?1");
        old.bind_text(1, before);
        std::vector<int64_t> ids;
        int rc;
        while ((rc = old.step()) == SQLITE_ROW) ids.push_back(old.column_int(0));
        if (rc != SQLITE_DONE) throw AdminError(db.error());
        Stmt rewrites(db, "DELETE FROM zelio_history_rewrites WHERE id >= " + first_id("?1") +
                              " AND id < " + first_id("?1 + 1"));
        Stmt sessions(db, "DELETE FROM zelio_history_sessions WHERE id = ?1");
        for (int64_t id : ids) {
            for (Stmt* remove : {&rewrites, &sessions}) {
                sqlite3_bind_int64(remove->get(), 1, id);
                if (remove->step() != SQLITE_DONE) throw AdminError(db.error());
                remove->reset();
            }
        }
        db.exec("COMMIT");
        int64_t removed = static_cast<int64_t>(ids.size());
        return removed;
    }

  private:
    // The path of the database, which must exist (marked moved or not).
    std::string existing_path(const Locator& locator) {
        std::string path = where(locator, false);
        struct stat st;
        if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            throw AdminError(Kind::kNoDatabase, "no database " + path);
        }
        return path;
    }

    // A read transaction over several statements; ended when it goes.
    class ReadTransaction {
      public:
        explicit ReadTransaction(Db& db) : db_(db) { db_.exec("BEGIN"); }
        ~ReadTransaction() { sqlite3_exec(db_.get(), "COMMIT", nullptr, nullptr, nullptr); }
        ReadTransaction(const ReadTransaction&) = delete;
        ReadTransaction& operator=(const ReadTransaction&) = delete;

      private:
        Db& db_;
    };

    // The id of the first rewrite row of the session that `session` (SQL) names.
    static std::string first_id(const std::string& session) {
        return "((" + session + ") << " + std::to_string(schema::kHistorySessionShift) + ")";
    }

    // Whether the database has its history tables: one made before them gets them with its
    // first recorded rewrite.
    static bool has_history(Db& db) {
        Stmt find(db,
                  "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name IN "
                  "('zelio_history_sessions', 'zelio_history_rewrites')");
        if (find.step() != SQLITE_ROW) throw AdminError(db.error());
        return find.column_int(0) == 2;
    }
};

}  // namespace

std::unique_ptr<Admin> make_sqlite_admin() {
    return std::make_unique<SqliteAdmin>();
}

}  // namespace zelio
