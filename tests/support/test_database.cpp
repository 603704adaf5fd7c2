#include "tests/support/test_database.h"

#include <sqlite3.h>

#include <memory>
#include <stdexcept>

namespace corvel::test {
namespace {

constexpr std::size_t kRecordSize = 1536;

struct CloseDb {
    void operator()(sqlite3* db) const { sqlite3_close(db); }
};
struct FinalizeStatement {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Db = std::unique_ptr<sqlite3, CloseDb>;
using Statement = std::unique_ptr<sqlite3_stmt, FinalizeStatement>;

std::string table_name(std::string_view code, int16_t subtype) {
    std::string name(code);
    if (subtype != 0) name += "_" + std::to_string(subtype);
    return "\"" + name + "\"";
}

Db open_db(const std::filesystem::path& file, int flags) {
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(file.c_str(), &raw, flags, nullptr);
    Db db(raw);
    if (rc != SQLITE_OK)
        throw std::runtime_error("cannot open " + file.string() + ": " +
                                 (raw != nullptr ? sqlite3_errmsg(raw) : "out of memory"));
    return db;
}

void exec(sqlite3* db, const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string message = error != nullptr ? error : "unknown error";
        sqlite3_free(error);
        throw std::runtime_error(sql + ": " + message);
    }
}

Statement prepare(sqlite3* db, const std::string& sql) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &raw, nullptr) != SQLITE_OK)
        throw std::runtime_error(sql + ": " + sqlite3_errmsg(db));
    return Statement(raw);
}

void step_done(sqlite3* db, sqlite3_stmt* statement) {
    if (sqlite3_step(statement) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
}

std::string padded(std::string record) {
    record.resize(kRecordSize, ' ');
    return record;
}

}  // namespace

void create_database(const std::filesystem::path& directory, std::string_view prefix,
                     const std::vector<TestFile>& files) {
    std::filesystem::create_directories(directory);
    const auto file = directory / (std::string(prefix) + ".sqlite");
    Db db = open_db(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    exec(db.get(), "BEGIN");
    exec(db.get(),
         "CREATE TABLE zelio_files(code TEXT, subtype INTEGER, key_length INTEGER, "
         "PRIMARY KEY(code, subtype))");
    Statement add_file = prepare(db.get(), "INSERT INTO zelio_files VALUES(?, ?, ?)");
    for (const TestFile& f : files) {
        sqlite3_bind_text(add_file.get(), 1, f.code.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(add_file.get(), 2, f.subtype);
        sqlite3_bind_int(add_file.get(), 3, f.key_length);
        step_done(db.get(), add_file.get());
        const std::string table = table_name(f.code, f.subtype);
        exec(db.get(),
             "CREATE TABLE " + table + "(key BLOB NOT NULL UNIQUE, record BLOB NOT NULL)");
        Statement add_record = prepare(db.get(), "INSERT INTO " + table + " VALUES(?, ?)");
        for (const std::string& record : f.records) {
            const std::string full = padded(record);
            const std::string key = full.substr(0, static_cast<std::size_t>(f.key_length));
            std::string stored = full;
            stored.erase(stored.find_last_not_of(' ') + 1);
            sqlite3_bind_blob(add_record.get(), 1, key.data(), static_cast<int>(key.size()),
                              SQLITE_TRANSIENT);
            sqlite3_bind_blob(add_record.get(), 2, stored.data(), static_cast<int>(stored.size()),
                              SQLITE_TRANSIENT);
            step_done(db.get(), add_record.get());
        }
    }
    exec(db.get(), "COMMIT");
}

std::vector<std::string> stored_records(const std::filesystem::path& directory,
                                        std::string_view prefix, std::string_view code,
                                        int16_t subtype) {
    const auto file = directory / (std::string(prefix) + ".sqlite");
    Db db = open_db(file, SQLITE_OPEN_READONLY);
    Statement select =
        prepare(db.get(), "SELECT record FROM " + table_name(code, subtype) + " ORDER BY key");
    std::vector<std::string> records;
    int rc;
    while ((rc = sqlite3_step(select.get())) == SQLITE_ROW) {
        const auto* bytes = static_cast<const char*>(sqlite3_column_blob(select.get(), 0));
        const int size = sqlite3_column_bytes(select.get(), 0);
        records.push_back(padded(
            bytes != nullptr ? std::string(bytes, static_cast<std::size_t>(size)) : std::string()));
    }
    if (rc != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db.get()));
    return records;
}

std::string make_record(const std::vector<Placed>& fields) {
    std::string record(kRecordSize, ' ');
    for (const Placed& field : fields) {
        if (field.offset < 0) continue;
        const auto offset = static_cast<std::size_t>(field.offset);
        if (offset >= record.size()) continue;
        record.replace(offset, std::min(field.bytes.size(), record.size() - offset),
                       field.bytes.substr(0, record.size() - offset));
    }
    return record;
}

}  // namespace corvel::test
