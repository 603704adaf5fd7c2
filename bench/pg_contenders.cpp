#include "bench/pg_contenders.h"

#include <libpq-fe.h>
#include <sqlite3.h>
#include <unistd.h>

#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "bench/bench_installation.h"
#include "bench/plain_rewrite.h"

namespace corvel::bench {
namespace {

namespace fs = std::filesystem;

// A libpq session to the server of the environment.
class Session {
  public:
    explicit Session(const char* application) {
        const char* keywords[] = {"application_name", nullptr};
        const char* values[] = {application, nullptr};
        conn_ = PQconnectdbParams(keywords, values, 1);
        if (PQstatus(conn_) != CONNECTION_OK) {
            std::string error = PQerrorMessage(conn_);
            PQfinish(conn_);
            throw std::runtime_error("database server: " + error);
        }
    }
    ~Session() { PQfinish(conn_); }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    PGconn* get() const { return conn_; }
    // Runs `sql` with its parameters passed as bytes (binary: a text or bytea parameter as it
    // is); the result, which the caller clears.
    PGresult* run(const std::string& sql, const std::vector<std::string_view>& params = {},
                  int result_format = 0) const {
        std::vector<const char*> values;
        std::vector<int> lengths, formats;
        for (std::string_view p : params) {
            values.push_back(p.data());
            lengths.push_back(static_cast<int>(p.size()));
            formats.push_back(1);
        }
        PGresult* r = PQexecParams(conn_, sql.c_str(), static_cast<int>(params.size()), nullptr,
                                   values.data(), lengths.data(), formats.data(), result_format);
        check(r, sql);
        return r;
    }
    void exec(const std::string& sql, const std::vector<std::string_view>& params = {}) const {
        PQclear(run(sql, params));
    }
    std::string value(const std::string& sql) const {
        PGresult* r = run(sql);
        std::string v = PQntuples(r) > 0 ? PQgetvalue(r, 0, 0) : "";
        PQclear(r);
        return v;
    }
    void check(PGresult* r, std::string_view what) const {
        ExecStatusType s = PQresultStatus(r);
        if (s != PGRES_COMMAND_OK && s != PGRES_TUPLES_OK) {
            std::string error = PQresultErrorMessage(r);
            PQclear(r);
            throw std::runtime_error(std::string(what.substr(0, 80)) + ": " + error);
        }
    }

  private:
    PGconn* conn_;
};

std::string sql_name(std::string_view name) {
    std::string out = "\"";
    for (char c : name) {
        out += c;
        if (c == '"') out += '"';
    }
    return out + "\"";
}

std::string blob(sqlite3_stmt* stmt, int column) {
    const void* data = sqlite3_column_blob(stmt, column);
    return {static_cast<const char*>(data),
            data == nullptr ? 0 : static_cast<std::size_t>(sqlite3_column_bytes(stmt, column))};
}

// Rows of a table, inserted a few hundred to a statement.
void insert_rows(const Session& s, const std::string& table,
                 const std::vector<std::pair<std::string, std::string>>& rows) {
    constexpr std::size_t kPerStatement = 500;
    for (std::size_t at = 0; at < rows.size(); at += kPerStatement) {
        std::size_t end = std::min(rows.size(), at + kPerStatement);
        std::string sql = "INSERT INTO " + table + " VALUES ";
        std::vector<std::string_view> params;
        for (std::size_t i = at; i < end; ++i) {
            if (i > at) sql += ",";
            sql += "($" + std::to_string(params.size() + 1) + "::bytea,$" +
                   std::to_string(params.size() + 2) + "::bytea)";
            params.push_back(rows[i].first);
            params.push_back(rows[i].second);
        }
        s.exec(sql, params);
    }
}

// One SQLite database of the installation into `schema`, catalogued as (directory, prefix).
void copy_database(const Session& s, const fs::path& file, const std::string& schema,
                   const std::string& directory, const std::string& prefix) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        throw std::runtime_error("cannot open " + file.string());
    }
    auto fail = [&](const std::string& what) {
        std::string error = what + ": " + sqlite3_errmsg(db);
        sqlite3_close(db);
        throw std::runtime_error(error);
    };
    s.exec("DROP SCHEMA IF EXISTS " + sql_name(schema) + " CASCADE");
    s.exec("CREATE SCHEMA " + sql_name(schema));
    s.exec("CREATE TABLE " + sql_name(schema) +
           ".zelio_files(code text, subtype int, key_length int, PRIMARY KEY(code, subtype))");
    sqlite3_stmt* files = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT code, subtype, key_length FROM zelio_files", -1, &files,
                           nullptr) != SQLITE_OK)
        fail("zelio_files");
    while (sqlite3_step(files) == SQLITE_ROW) {
        const std::string code = reinterpret_cast<const char*>(sqlite3_column_text(files, 0));
        const int subtype = sqlite3_column_int(files, 1);
        const std::string length = std::to_string(sqlite3_column_int(files, 2));
        const std::string sub = std::to_string(subtype);
        const std::string name = subtype == 0 ? code : code + "_" + sub;
        s.exec("INSERT INTO " + sql_name(schema) +
                   ".zelio_files VALUES ($1::text, $2::text::int, $3::text::int)",
               {code, sub, length});
        const std::string table = sql_name(schema) + "." + sql_name(name);
        s.exec("CREATE TABLE " + table + "(key bytea PRIMARY KEY, record bytea NOT NULL)");
        sqlite3_stmt* rows = nullptr;
        if (sqlite3_prepare_v2(db, ("SELECT key, record FROM " + sql_name(name)).c_str(), -1, &rows,
                               nullptr) != SQLITE_OK)
            fail(name);
        std::vector<std::pair<std::string, std::string>> all;
        while (sqlite3_step(rows) == SQLITE_ROW) all.emplace_back(blob(rows, 0), blob(rows, 1));
        sqlite3_finalize(rows);
        insert_rows(s, table, all);
    }
    sqlite3_finalize(files);
    sqlite3_close(db);
    s.exec("DELETE FROM public.zelio_databases WHERE directory = $1::text AND prefix = $2::text",
           {directory, prefix});
    s.exec("INSERT INTO public.zelio_databases VALUES ($1::text, $2::text, $3::text)",
           {directory, prefix, schema});
}

}  // namespace

void copy_installation_to_server(const fs::path& root) {
    Session s("zelio_bench_setup");
    s.exec("BEGIN");
    s.exec(
        "CREATE TABLE IF NOT EXISTS public.zelio_databases(directory text, prefix text, "
        "schema name NOT NULL UNIQUE, PRIMARY KEY(directory, prefix))");
    copy_database(s, root / "data" / "std.sqlite", kPgStandardSchema, "data", "std");
    copy_database(s, root / kBenchDirectory / (std::string(kBenchPrefix) + ".sqlite"),
                  kPgBenchSchema, kBenchDirectory, kBenchPrefix);
    s.exec(std::string("DROP SCHEMA IF EXISTS ") + kPgPristineSchema + " CASCADE");
    s.exec(std::string("CREATE SCHEMA ") + kPgPristineSchema);
    s.exec(std::string("CREATE TABLE ") + kPgPristineSchema + ".\"CODE\" AS SELECT * FROM " +
           kPgBenchSchema + ".\"CODE\"");
    s.exec("COMMIT");
}

namespace {

// The databases of make_many_databases: (directory, prefix, schema) in list order.
struct ManyDatabase {
    std::string directory, prefix, schema;
};
std::vector<ManyDatabase> many_databases(int databases) {
    std::vector<ManyDatabase> all = {{"data", "std", std::string(kPgJobsSchemaPrefix) + "std"}};
    for (int d = 1; d < databases; ++d) {
        const std::string directory = "db" + std::to_string(100 + d).substr(1);
        all.push_back({directory, "dbs", kPgJobsSchemaPrefix + directory});
    }
    return all;
}

}  // namespace

void copy_many_databases_to_server(const fs::path& root, int databases) {
    Session s("zelio_bench_setup");
    s.exec("BEGIN");
    s.exec(
        "CREATE TABLE IF NOT EXISTS public.zelio_databases(directory text, prefix text, "
        "schema name NOT NULL UNIQUE, PRIMARY KEY(directory, prefix))");
    s.exec(std::string("DROP SCHEMA IF EXISTS ") + kPgJobsPristineSchema + " CASCADE");
    s.exec(std::string("CREATE SCHEMA ") + kPgJobsPristineSchema);
    for (const ManyDatabase& d : many_databases(databases)) {
        copy_database(s, root / d.directory / (d.prefix + ".sqlite"), d.schema, d.directory,
                      d.prefix);
        s.exec(std::string("CREATE TABLE ") + kPgJobsPristineSchema + "." + sql_name(d.schema) +
               " AS SELECT * FROM " + sql_name(d.schema) + ".\"CODE\"");
    }
    s.exec("COMMIT");
}

void restore_many_code_tables(int databases) {
    Session s("zelio_bench_setup");
    std::string tables;
    s.exec("BEGIN");
    for (const ManyDatabase& d : many_databases(databases)) {
        const std::string code = sql_name(d.schema) + ".\"CODE\"";
        s.exec("TRUNCATE " + code);
        s.exec("INSERT INTO " + code + " SELECT * FROM " + kPgJobsPristineSchema + "." +
               sql_name(d.schema) + " ORDER BY key");
        tables += (tables.empty() ? "" : ", ") + code;
    }
    s.exec("COMMIT");
    s.exec("VACUUM ANALYZE " + tables);
    s.exec("CHECKPOINT");
}

void restore_server_code_table() {
    Session s("zelio_bench_setup");
    const std::string code = std::string(kPgBenchSchema) + ".\"CODE\"";
    s.exec("BEGIN");
    s.exec("TRUNCATE " + code);
    s.exec("INSERT INTO " + code + " SELECT * FROM " + kPgPristineSchema +
           ".\"CODE\" ORDER BY key");
    s.exec("COMMIT");
    s.exec("VACUUM ANALYZE " + code);
    s.exec("CHECKPOINT");
}

std::string server_code_digest() {
    Session s("zelio_bench_setup");
    return s.value(
        "SELECT count(*) || ' ' || md5(string_agg(md5(key || '\\x00'::bytea || record), "
        "'' ORDER BY key)) FROM " +
        std::string(kPgBenchSchema) + ".\"CODE\"");
}

long server_commits() {
    Session s("zelio_bench_setup");
    // The statistics of a session that has just ended arrive when its server process exits.
    usleep(500 * 1000);
    s.exec("SELECT pg_stat_clear_snapshot()");
    return std::stol(
        s.value("SELECT xact_commit FROM pg_stat_database WHERE datname = current_database()"));
}

Measurement plain_pg_fix(long* round_trips) {
    const Stopwatch watch;
    long examined = 0;
    long rewritten = 0;
    long trips = 0;
    {
        Session s("zelio_bench_plain");
        const std::string code = std::string(kPgBenchSchema) + ".\"CODE\"";
        s.check(
            PQprepare(s.get(), "next",
                      ("SELECT key, record FROM " + code + " WHERE key > $1 ORDER BY key LIMIT 1")
                          .c_str(),
                      1, nullptr),
            "prepare next");
        s.check(
            PQprepare(s.get(), "update",
                      ("UPDATE " + code + " SET record = $2 WHERE key = $1").c_str(), 2, nullptr),
            "prepare update");
        trips += 2;
        std::string key;
        const int binary[2] = {1, 1};
        for (;;) {
            const char* next_values[1] = {key.data()};
            const int next_lengths[1] = {static_cast<int>(key.size())};
            PGresult* r = PQexecPrepared(s.get(), "next", 1, next_values, next_lengths, binary, 1);
            ++trips;
            s.check(r, "next");
            if (PQntuples(r) == 0) {
                PQclear(r);
                break;
            }
            key.assign(PQgetvalue(r, 0, 0), static_cast<std::size_t>(PQgetlength(r, 0, 0)));
            const std::string record =
                padded({PQgetvalue(r, 0, 1), static_cast<std::size_t>(PQgetlength(r, 0, 1))});
            PQclear(r);
            ++examined;
            if (!qualifies(record)) continue;
            const std::string fixed = fixed_record(record);
            const char* values[2] = {key.data(), fixed.data()};
            const int lengths[2] = {static_cast<int>(key.size()), static_cast<int>(fixed.size())};
            r = PQexecPrepared(s.get(), "update", 2, values, lengths, binary, 1);
            ++trips;
            s.check(r, "update");
            const bool one = std::string_view(PQcmdTuples(r)) == "1";
            PQclear(r);
            if (!one) throw std::runtime_error("update found no record");
            ++rewritten;
        }
    }
    *round_trips = trips;
    return watch.stop(examined, rewritten);
}

namespace {

// Reads the answers of a pipeline up to its `syncs`-th sync, each checked; the last rows
// answered (a SELECT's) go to *rows, which the caller clears.
void read_pipeline(const Session& s, int syncs, PGresult** rows) {
    *rows = nullptr;
    int nulls = 0;
    while (syncs > 0) {
        PGresult* r = PQgetResult(s.get());
        if (r == nullptr) {
            if (++nulls > 1) throw std::runtime_error(PQerrorMessage(s.get()));
            continue;
        }
        nulls = 0;
        const ExecStatusType status = PQresultStatus(r);
        if (status == PGRES_PIPELINE_SYNC) {
            --syncs;
            PQclear(r);
        } else if (status == PGRES_TUPLES_OK) {
            if (*rows != nullptr) PQclear(*rows);
            *rows = r;
        } else if (status == PGRES_COMMAND_OK) {
            const bool update = std::string_view(PQcmdStatus(r)).substr(0, 6) == "UPDATE";
            const bool one = std::string_view(PQcmdTuples(r)) == "1";
            PQclear(r);
            if (update && !one) throw std::runtime_error("update found no record");
        } else {
            s.check(r, "pipeline");
        }
    }
}

}  // namespace

Measurement pipelined_pg_fix(long* round_trips) {
    const Stopwatch watch;
    long examined = 0;
    long rewritten = 0;
    long trips = 0;
    {
        Session s("zelio_bench_pipelined");
        const std::string code = std::string(kPgBenchSchema) + ".\"CODE\"";
        s.check(PQprepare(s.get(), "batch",
                          ("SELECT key, record FROM " + code +
                           " WHERE key > $1 ORDER BY key LIMIT " + std::to_string(kPipelinedBatch))
                              .c_str(),
                          1, nullptr),
                "prepare batch");
        s.check(
            PQprepare(s.get(), "update",
                      ("UPDATE " + code + " SET record = $2 WHERE key = $1").c_str(), 2, nullptr),
            "prepare update");
        trips += 2;
        if (PQenterPipelineMode(s.get()) != 1) throw std::runtime_error("no pipeline mode");
        std::string key;
        const int binary[2] = {1, 1};
        int syncs = 0;  // of the last batch's transaction, not read yet
        for (;;) {
            const char* next_values[1] = {key.data()};
            const int next_lengths[1] = {static_cast<int>(key.size())};
            if (PQsendQueryPrepared(s.get(), "batch", 1, next_values, next_lengths, binary, 1) !=
                    1 ||
                PQpipelineSync(s.get()) != 1)
                throw std::runtime_error(PQerrorMessage(s.get()));
            PGresult* rows = nullptr;
            read_pipeline(s, syncs + 1, &rows);
            ++trips;
            syncs = 0;
            const int n = rows == nullptr ? 0 : PQntuples(rows);
            if (n == 0) {
                if (rows != nullptr) PQclear(rows);
                break;
            }
            bool begun = false;
            for (int i = 0; i < n; ++i) {
                key.assign(PQgetvalue(rows, i, 0),
                           static_cast<std::size_t>(PQgetlength(rows, i, 0)));
                const std::string record = padded(
                    {PQgetvalue(rows, i, 1), static_cast<std::size_t>(PQgetlength(rows, i, 1))});
                ++examined;
                if (!qualifies(record)) continue;
                if (!begun) {
                    if (PQsendQueryParams(s.get(), "BEGIN", 0, nullptr, nullptr, nullptr, nullptr,
                                          0) != 1)
                        throw std::runtime_error(PQerrorMessage(s.get()));
                    begun = true;
                }
                const std::string fixed = fixed_record(record);
                const char* values[2] = {key.data(), fixed.data()};
                const int lengths[2] = {static_cast<int>(key.size()),
                                        static_cast<int>(fixed.size())};
                if (PQsendQueryPrepared(s.get(), "update", 2, values, lengths, binary, 1) != 1)
                    throw std::runtime_error(PQerrorMessage(s.get()));
                ++rewritten;
            }
            PQclear(rows);
            if (begun) {
                if (PQsendQueryParams(s.get(), "COMMIT", 0, nullptr, nullptr, nullptr, nullptr,
                                      0) != 1 ||
                    PQpipelineSync(s.get()) != 1)
                    throw std::runtime_error(PQerrorMessage(s.get()));
                syncs = 1;
            }
        }
        PQexitPipelineMode(s.get());
    }
    *round_trips = trips;
    return watch.stop(examined, rewritten);
}

}  // namespace corvel::bench
