// The admin side of the server storage: whole databases as schemas of the server database, each
// change one transaction of its own session, so that a failure, a lost connection or a writer
// dropped without commit() leaves the server as it was (the server rolls back the session's open
// transaction when the session ends).
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/schema.h"
#include "storage/postgresql/pg_backend.h"
#include "storage/postgresql/pg_connection.h"
#include "storage/postgresql/pg_storage.h"
#include "zelio32.h"

namespace zelio {
namespace {

using Kind = AdminError::Kind;

// Creators of databases take this transaction lock first, so that two of them never make the
// catalogue, or the same database, at once.
constexpr const char* kCreatorsLock = "SELECT pg_advisory_xact_lock(0)";
// Schema names are "zelio_" and a number from this sequence, never derived from a directory.
constexpr const char* kNumbersSql = "CREATE SEQUENCE IF NOT EXISTS public.zelio_database_numbers";
// Rows a dump reads at a time: memory stays flat however long the file is.
constexpr int kDumpBatch = 1000;

// The admin side of the SQLite storage, which makes the file a backup is written to.
std::unique_ptr<Admin> sqlite_admin() {
    Backend* sqlite = nullptr;
    std::string error;
    if (!find_backend({"sqlite", "a backup to a file"}, &sqlite, &error)) throw AdminError(error);
    return sqlite->admin();
}

PgParam bytes(std::string_view b) {
    return {b, true};
}

// How messages name the database: in UTF-8, as the catalogue keeps it.
std::string locator_text(const Locator& locator) {
    const PgCatalogueKey key = pg_catalogue_key(locator);
    return "postgresql:" + key.directory + "|" + key.prefix;
}

// One session of the admin tool. Every failure throws AdminError with the server's own text.
class Session {
  public:
    Session() {
        std::string error;
        if (PgConnection::connect(&connection_, &error) != ZELIO_OK) {
            throw AdminError("the database server cannot be reached: " + error);
        }
    }

    PgConnection& connection() { return *connection_; }
    std::string server() const { return connection_->server(); }
    std::string identifier(std::string_view name) const { return connection_->identifier(name); }

    void exec(const std::string& sql, const std::vector<PgParam>& params = {},
              PgRows* rows = nullptr) {
        if (connection_->exec(sql, params, rows) != ZELIO_OK) {
            throw AdminError(connection_->last_error());
        }
    }

    // The schema catalogued for `locator`, if any.
    std::optional<std::string> schema(const Locator& locator) {
        PgRows rows;
        exec("SELECT to_regclass('public.zelio_databases') IS NOT NULL", {}, &rows);
        if (rows.integer(0, 0) == 0) return std::nullopt;
        const PgCatalogueKey key = pg_catalogue_key(locator);
        exec("SELECT schema::text FROM public.zelio_databases WHERE directory = $1 AND prefix = $2",
             {{key.directory}, {key.prefix}}, &rows);
        if (rows.rows() == 0) return std::nullopt;
        return std::string(rows.bytes(0, 0));
    }

    // The schema of the database of `locator`; kNoDatabase when there is none.
    std::string existing_schema(const Locator& locator) {
        std::optional<std::string> s = schema(locator);
        if (!s) {
            throw AdminError(Kind::kNoDatabase,
                             "no database " + locator_text(locator) + " on " + server());
        }
        PgRows rows;
        exec("SELECT to_regclass(quote_ident($1) || '.zelio_files') IS NOT NULL", {{*s}}, &rows);
        if (rows.integer(0, 0) == 0) {
            throw AdminError(Kind::kNoDatabase, "the database " + locator_text(locator) +
                                                    " is catalogued, but its schema " + *s +
                                                    " or its zelio_files is missing");
        }
        return *s;
    }

    // The files of the schema in the order they were made (rows of zelio_files are only ever
    // inserted, so their physical order is that order), each with its record count, or none
    // when its table is missing.
    std::vector<FileEntry> files(const std::string& schema) {
        PgRows rows;
        exec(
            "SELECT code, subtype, key_length, to_regclass(quote_ident($1) || '.' || "
            "quote_ident(CASE WHEN subtype = 0 THEN code ELSE code || '_' || subtype END)) "
            "IS NOT NULL FROM " +
                identifier(schema) + ".zelio_files ORDER BY ctid",
            {{schema}}, &rows);
        std::vector<FileEntry> out;
        for (int i = 0; i < rows.rows(); ++i) {
            FileEntry entry;
            entry.def.code = rows.bytes(i, 0);
            entry.def.subtype = static_cast<int16_t>(rows.integer(i, 1));
            entry.def.key_length = static_cast<int>(rows.integer(i, 2));
            if (rows.integer(i, 3) != 0) entry.records = 0;
            out.push_back(std::move(entry));
        }
        for (FileEntry& entry : out) {
            if (!entry.records) continue;
            PgRows count;
            exec("SELECT count(*) FROM " + table(schema, entry.def), {}, &count);
            entry.records = count.integer(0, 0);
        }
        return out;
    }

    std::string table(const std::string& schema, const FileDef& file) const {
        return identifier(schema) + "." + identifier(schema::table_name(file.code, file.subtype));
    }

    // Every record of `file` in key order, read through a cursor of the open transaction.
    void dump(const std::string& schema, const FileDef& file,
              const std::function<void(std::string_view, std::string_view)>& each) {
        exec("DECLARE zelio_dump NO SCROLL CURSOR FOR SELECT key, record FROM " +
             table(schema, file) + " ORDER BY key");
        const std::string fetch = "FETCH " + std::to_string(kDumpBatch) + " FROM zelio_dump";
        for (;;) {
            PgRows rows;
            exec(fetch, {}, &rows);
            for (int i = 0; i < rows.rows(); ++i) each(rows.bytes(i, 0), rows.bytes(i, 1));
            if (rows.rows() < kDumpBatch) break;
        }
        exec("CLOSE zelio_dump");
    }

  private:
    std::unique_ptr<PgConnection> connection_;
};

// `items` as the binary form of a one-dimensional bytea[] without nulls.
std::string bytea_array(const std::vector<std::string>& items) {
    std::string out;
    auto put32 = [&](uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xff);
    };
    put32(1);                                    // dimensions
    put32(0);                                    // no nulls
    put32(17);                                   // element type: bytea
    put32(static_cast<uint32_t>(items.size()));  // length
    put32(1);                                    // lower bound
    for (const std::string& item : items) {
        put32(static_cast<uint32_t>(item.size()));
        out += item;
    }
    return out;
}

std::string hex(std::string_view bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Inserts into the tables of the session's open transaction, in batches: one statement (one
// round trip) for up to kInsertBatch records of one file. Nothing is visible before commit();
// dropped without it, the session ends and the server rolls everything back.
class PgWriter final : public Writer {
  public:
    PgWriter(std::unique_ptr<Session> session, std::string schema)
        : session_(std::move(session)), schema_(std::move(schema)) {}

    void insert(const FileDef& file, std::string_view key, std::string_view record) override {
        if (closed_) throw AdminError(closed_text());
        if (!keys_.empty() && (file.code != file_.code || file.subtype != file_.subtype)) flush();
        if (keys_.empty()) file_ = file;
        keys_.emplace_back(key);
        records_.emplace_back(record);
        bytes_ += key.size() + record.size();
        if (keys_.size() >= kInsertBatch || bytes_ >= kInsertBytes) flush();
    }

    void commit() override {
        if (closed_) throw AdminError(closed_text());
        flush();
        closed_ = true;  // whatever COMMIT answers, the transaction is over
        session_->exec("COMMIT");
    }

  private:
    static constexpr size_t kInsertBatch = kWriterReportDelay;
    static constexpr size_t kInsertBytes = 1 << 20;

    static std::string closed_text() {
        return "the transaction has ended (committed, or given up after a failed insert)";
    }

    // Sends the records waiting. A key the file has already (or that the batch holds twice) is
    // skipped by the server and found missing from the keys it returns.
    void flush() {
        if (keys_.empty()) return;
        closed_ = true;  // until the batch is in
        PgConnection& c = session_->connection();
        PgRows rows;
        if (c.exec("INSERT INTO " + session_->table(schema_, file_) +
                       "(key, record) SELECT * FROM unnest($1::bytea[], $2::bytea[]) "
                       "ON CONFLICT (key) DO NOTHING RETURNING key",
                   {bytes(bytea_array(keys_)), bytes(bytea_array(records_))}, &rows) != ZELIO_OK) {
            throw AdminError(c.last_error());
        }
        if (static_cast<size_t>(rows.rows()) != keys_.size()) {
            std::map<std::string, int, std::less<>> inserted;
            for (int i = 0; i < rows.rows(); ++i) ++inserted[std::string(rows.bytes(i, 0))];
            for (const std::string& key : keys_) {
                if (inserted[key]-- > 0) continue;
                throw AdminError(Kind::kDuplicateKey,
                                 "duplicate key (hex " + hex(key) + ") in file " +
                                     schema::table_name(file_.code, file_.subtype),
                                 key);
            }
            throw AdminError("the server stored fewer records than it was sent");
        }
        keys_.clear();
        records_.clear();
        bytes_ = 0;
        closed_ = false;
    }

    std::unique_ptr<Session> session_;
    std::string schema_;
    FileDef file_;  // of the records waiting
    std::vector<std::string> keys_, records_;
    size_t bytes_ = 0;
    bool closed_ = false;  // committed, or an insert failed: nothing more goes in
};

// Reads share one session, opened at the first call, so that a copy of many files connects
// once; each read is a transaction of its own in it. A failed read ends the session, and the
// next call opens a new one. Writers have sessions of their own.
class PgAdmin final : public Admin {
  public:
    std::string where(const Locator& locator, bool must_exist) override {
        return reading([&](Session& s) {
            if (must_exist) s.existing_schema(locator);
            return locator_text(locator) + " on " + s.server();
        });
    }

    std::unique_ptr<Writer> create(const Locator& locator,
                                   std::span<const FileDef> files) override {
        auto session = std::make_unique<Session>();
        Session& s = *session;
        s.exec("BEGIN");
        s.exec(kCreatorsLock);
        s.exec(std::string(kPgCatalogueSql));
        s.exec(kNumbersSql);
        if (s.schema(locator)) {
            throw AdminError(Kind::kExists,
                             locator_text(locator) + " already exists on " + s.server());
        }
        // A number whose schema exists already (made by hand) is passed over.
        std::string name;
        for (int attempt = 0; name.empty(); ++attempt) {
            if (attempt == 100) throw AdminError("no free schema name zelio_N on " + s.server());
            PgRows rows;
            s.exec(
                "SELECT n FROM (SELECT 'zelio_' || nextval('public.zelio_database_numbers') "
                "AS n) a WHERE to_regnamespace(quote_ident(n)) IS NULL",
                {}, &rows);
            if (rows.rows() == 1) name = rows.bytes(0, 0);
        }
        const std::string schema = s.identifier(name);
        s.exec("CREATE SCHEMA " + schema);
        s.exec("CREATE TABLE " + schema +
               ".zelio_files(code text, subtype int, key_length int, PRIMARY KEY(code, subtype))");
        for (const FileDef& f : files) {
            std::string subtype = std::to_string(f.subtype);
            std::string key_length = std::to_string(f.key_length);
            s.exec("INSERT INTO " + schema +
                       ".zelio_files(code, subtype, key_length) VALUES ($1, $2::int4, $3::int4)",
                   {{f.code}, {subtype}, {key_length}});
            s.exec("CREATE TABLE " + s.table(name, f) +
                   "(key bytea PRIMARY KEY, record bytea NOT NULL)");
        }
        for (const std::string& sql : pg_create_history_sql(schema)) s.exec(sql);
        const PgCatalogueKey key = pg_catalogue_key(locator);
        s.exec("INSERT INTO public.zelio_databases(directory, prefix, schema) VALUES ($1, $2, $3)",
               {{key.directory}, {key.prefix}, {name}});
        return std::make_unique<PgWriter>(std::move(session), name);
    }

    std::vector<FileEntry> files(const Locator& locator) override {
        return reading([&](Session& s) {
            s.exec("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
            std::vector<FileEntry> out = s.files(s.existing_schema(locator));
            s.exec("COMMIT");
            return out;
        });
    }

    std::optional<FileDef> file(const Locator& locator, std::string_view code,
                                int16_t subtype) override {
        return reading([&](Session& s) -> std::optional<FileDef> {
            std::string schema = s.existing_schema(locator);
            std::string sub = std::to_string(subtype);
            PgRows rows;
            s.exec("SELECT key_length FROM " + s.identifier(schema) +
                       ".zelio_files WHERE code = $1 AND subtype = $2::int4",
                   {{code}, {sub}}, &rows);
            if (rows.rows() == 0) return std::nullopt;
            return FileDef{std::string(code), subtype, static_cast<int>(rows.integer(0, 0))};
        });
    }

    std::unique_ptr<Writer> load(const Locator& locator) override {
        auto session = std::make_unique<Session>();
        session->exec("BEGIN");
        std::string schema = session->existing_schema(locator);
        return std::make_unique<PgWriter>(std::move(session), schema);
    }

    void dump(const Locator& locator, const FileDef& file,
              const std::function<void(std::string_view, std::string_view)>& each) override {
        reading([&](Session& s) {
            s.exec("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
            s.dump(s.existing_schema(locator), file, each);
            s.exec("COMMIT");
        });
    }

    // A new SQLite database file at `destination` from one snapshot of the whole database:
    // a portable copy for one administrator. A backup of the server as a whole is pg_dump's.
    void backup(const Locator& locator, const std::string& destination) override {
        reading([&](Session& s) { copy_to_file(s, locator, destination); });
    }

    std::vector<SessionEntry> sessions(const Locator& locator) override {
        return reading([&](Session& s) {
            s.exec("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
            std::string name = s.existing_schema(locator);
            std::string schema = s.identifier(name);
            std::vector<SessionEntry> out;
            if (has_history(s, name)) {
                PgRows rows;
                s.exec(
                    "SELECT id, began, user_id, os_user, host, program, pid, (SELECT count(*) "
                    "FROM " +
                        schema +
                        ".zelio_history_rewrites r WHERE r.session = s.id) "
                        "FROM " +
                        schema + ".zelio_history_sessions s ORDER BY began, id",
                    {}, &rows);
                for (int i = 0; i < rows.rows(); ++i) {
                    SessionEntry e;
                    e.id = rows.integer(i, 0);
                    e.began = rows.bytes(i, 1);
                    e.user_id = rows.bytes(i, 2);
                    e.os_user = rows.bytes(i, 3);
                    e.host = rows.bytes(i, 4);
                    e.program = rows.bytes(i, 5);
                    e.pid = rows.integer(i, 6);
                    e.rewrites = rows.integer(i, 7);
                    out.push_back(std::move(e));
                }
            }
            s.exec("COMMIT");
            return out;
        });
    }

    void list_rewrites(const Locator& locator, int64_t session, int64_t first, int64_t last,
                       bool images, bool repeated_only,
                       const std::function<void(const RewriteEntry&)>& each) override {
        reading([&](Session& s) {
            s.exec("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
            std::string name = s.existing_schema(locator);
            std::string schema = s.identifier(name);
            if (has_history(s, name)) {
                // Through a cursor: a session of a million rewrites never sits in memory whole.
                std::string id = std::to_string(session);
                std::string from = std::to_string(first), to = std::to_string(last);
                s.exec(
                    "DECLARE zelio_rewrites NO SCROLL CURSOR FOR SELECT seq, at, code, "
                    "subtype, key, " +
                        std::string(images ? "record_before, record_after"
                                           : "NULL::bytea, NULL::bytea") +
                        " FROM " + schema +
                        ".zelio_history_rewrites WHERE session = $1::int8 AND seq BETWEEN "
                        "$2::int8 AND $3::int8" +
                        (repeated_only ? " AND (code, subtype, key) IN (SELECT code, subtype, "
                                         "key FROM " +
                                             schema +
                                             ".zelio_history_rewrites WHERE session = $1::int8 "
                                             "GROUP BY code, subtype, key HAVING count(*) > 1)"
                                       : std::string()) +
                        " ORDER BY seq",
                    {{id}, {from}, {to}});
                const std::string fetch =
                    "FETCH " + std::to_string(kDumpBatch) + " FROM zelio_rewrites";
                for (;;) {
                    PgRows rows;
                    s.exec(fetch, {}, &rows);
                    for (int i = 0; i < rows.rows(); ++i) {
                        RewriteEntry e;
                        e.seq = rows.integer(i, 0);
                        e.time = rows.bytes(i, 1);
                        e.code = rows.bytes(i, 2);
                        e.subtype = static_cast<int16_t>(rows.integer(i, 3));
                        e.key = rows.bytes(i, 4);
                        if (!rows.null(i, 5)) e.before = std::string(rows.bytes(i, 5));
                        if (!rows.null(i, 6)) e.after = std::string(rows.bytes(i, 6));
                        each(e);
                    }
                    if (rows.rows() < kDumpBatch) break;
                }
                s.exec("CLOSE zelio_rewrites");
            }
            s.exec("COMMIT");
        });
    }

    int64_t prune(const Locator& locator, std::string_view before) override {
        // A session of its own: its one transaction ends with it, committed or not.
        Session s;
        s.exec("BEGIN");
        std::string name = s.existing_schema(locator);
        std::string schema = s.identifier(name);
        if (!has_history(s, name)) return 0;
        PgRows rows;
        s.exec("DELETE FROM " + schema +
                   ".zelio_history_rewrites WHERE session IN (SELECT id FROM " + schema +
                   ".zelio_history_sessions WHERE began < $1)",
               {{before}});
        s.exec("DELETE FROM " + schema + ".zelio_history_sessions WHERE began < $1", {{before}},
               &rows);
        int64_t removed = rows.affected();
        s.exec("COMMIT");
        return removed;
    }

  private:
    // Whether the database's schema has its history tables: one made before them gets them
    // with its first recorded rewrite.
    static bool has_history(Session& s, const std::string& schema) {
        PgRows rows;
        s.exec(
            "SELECT to_regclass(quote_ident($1) || '.zelio_history_sessions') IS NOT NULL AND "
            "to_regclass(quote_ident($1) || '.zelio_history_rewrites') IS NOT NULL",
            {{schema}}, &rows);
        return rows.integer(0, 0) != 0;
    }

    // Runs `read` in the shared session; a failure ends the session, which may be left in the
    // middle of a transaction.
    template <typename Read>
    std::invoke_result_t<Read&, Session&> reading(Read read) {
        if (!session_) session_ = std::make_unique<Session>();
        try {
            return read(*session_);
        } catch (...) {
            session_.reset();
            throw;
        }
    }

    static void copy_to_file(Session& s, const Locator& locator, const std::string& destination) {
        s.exec("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
        std::string schema = s.existing_schema(locator);
        std::vector<FileEntry> entries = s.files(schema);
        std::vector<FileDef> defs;
        defs.reserve(entries.size());
        for (const FileEntry& e : entries) defs.push_back(e.def);
        std::unique_ptr<Writer> copy = sqlite_admin()->create_file(destination, defs);
        for (const FileEntry& e : entries) {
            if (!e.records) {
                throw AdminError("the table of file " +
                                 schema::table_name(e.def.code, e.def.subtype) + " is missing in " +
                                 locator_text(locator));
            }
            s.dump(schema, e.def, [&](std::string_view key, std::string_view record) {
                copy->insert(e.def, key, record);
            });
        }
        copy->commit();
        s.exec("COMMIT");
    }

    std::unique_ptr<Session> session_;
};

}  // namespace

std::unique_ptr<Admin> make_pg_admin() {
    return std::make_unique<PgAdmin>();
}

}  // namespace zelio
