// The retention fix on an arbitrary CODE record, through the real engine on a database in a
// scratch directory: fixing the database twice leaves the record as fixing it once did, and a
// record the fix rewrites keeps nothing but its nine fields.
#include <sqlite3.h>

#include <cstdlib>

#include "app/state.h"
#include "codepage/cp1252.h"
#include "fix/convertdb.h"
#include "fuzz/fuzz_support.h"
#include "io/dictionary/dictionary.h"
#include "io/file_table.h"
#include "io/record_ops.h"
#include "tests/support/test_database.h"

using corvel::fuzz::Input;

namespace {

constexpr std::size_t kRecord = 1536;

// The kept fields: (offset, length).
constexpr std::pair<std::size_t, std::size_t> kKept[] = {
    {0, 1}, {1, 10}, {11, 70}, {81, 255}, {336, 1}, {346, 30}, {376, 30}, {412, 20}, {512, 6}};

std::string padded(std::string record) {
    record.resize(kRecord, ' ');
    return record;
}

class Installation {
  public:
    Installation() {
        using corvel::test::Placed;
        const auto root = corvel::fuzz::scratch_dir();
        const std::string db_record =
            corvel::test::make_record({{0, "ALPHA     "}, {10, "alpha"}, {116, "alp"}});
        const std::string conf = corvel::test::make_record({{0, "C00"}, {438, "500A"}});
        corvel::test::create_database(root / "data", "std",
                                      {{"DB", 0, 10, {db_record}}, {"CONF", 0, 3, {conf}}});
        corvel::test::create_database(root / "alpha", "alp",
                                      {{"CONF", 0, 3, {conf}}, {"CODE", 0, 11, {}}});
        if (sqlite3_open((root / "alpha" / "alp.sqlite").c_str(), &db_) != SQLITE_OK)
            corvel::fuzz::broken("open the CODE database");
        sqlite3_busy_timeout(db_, 5000);
        // The scratch database need not survive a power loss: no flush on every statement.
        exec("PRAGMA synchronous=OFF");

        setenv("ZELIO_LIBRARY", CORVEL_ENGINE_LIBRARY, 1);
        corvel::reset_app_state();
        corvel::reset_file_table();
        corvel::reset_dictionary();
        corvel::vb_io_init_files();
        corvel::init_dictionary();
        corvel::vb_io_connect(0, corvel::ConnHandle);
        if (corvel::vb_io_erc == 0) corvel::vb_io_setup(corvel::ConnHandle);
        if (corvel::vb_io_erc != 0) corvel::fuzz::broken("connect to the engine");
    }

    void put(const std::string& record) {
        exec("DELETE FROM CODE");
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(db_, "INSERT INTO CODE VALUES(?, ?)", -1, &insert, nullptr);
        std::string stored = record;
        stored.erase(stored.find_last_not_of(' ') + 1);
        sqlite3_bind_blob(insert, 1, record.data(), 11, SQLITE_TRANSIENT);
        sqlite3_bind_blob(insert, 2, stored.data(), static_cast<int>(stored.size()),
                          SQLITE_TRANSIENT);
        const int rc = sqlite3_step(insert);
        sqlite3_finalize(insert);
        if (rc != SQLITE_DONE) corvel::fuzz::broken("insert the record", sqlite3_errmsg(db_));
    }

    std::string get() {
        sqlite3_stmt* select = nullptr;
        sqlite3_prepare_v2(db_, "SELECT record FROM CODE", -1, &select, nullptr);
        if (sqlite3_step(select) != SQLITE_ROW) corvel::fuzz::broken("the record is gone");
        const auto* bytes = static_cast<const char*>(sqlite3_column_blob(select, 0));
        std::string record(bytes != nullptr ? bytes : "",
                           static_cast<std::size_t>(sqlite3_column_bytes(select, 0)));
        sqlite3_finalize(select);
        return padded(record);
    }

  private:
    void exec(const char* sql) {
        if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
            corvel::fuzz::broken(sql, sqlite3_errmsg(db_));
    }

    sqlite3* db_ = nullptr;
};

corvel::FixOutcome fix() {
    corvel::FixContext context;
    corvel::FixOutcome outcome;
    corvel::convertdb(L"ALPHA", context, &outcome);
    return outcome;
}

std::string shown(const std::string& record) {
    std::string out;
    for (std::size_t i = 0; i < record.size(); ++i) {
        const auto c = static_cast<unsigned char>(record[i]);
        if (c != ' ') out += std::to_string(i) + ":" + std::to_string(c) + " ";
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Installation installation;
    Input input(data, size);
    // Mostly a record the fix qualifies, now and then one as it comes.
    const bool as_is = input.byte() % 4 == 0;
    std::string record = padded(input.bytes(kRecord));
    if (!as_is) {
        record[0] = 'S';
        record[336] = 'M';
    }
    installation.put(record);

    const corvel::FixOutcome first = fix();
    const std::string once = installation.get();
    const corvel::FixOutcome second = fix();
    const std::string twice = installation.get();

    FUZZ_CHECK(first.found && second.found, "the database is found");
    FUZZ_CHECK(twice == once, "before: " + shown(record) + "\nonce:   " + shown(once) +
                                  "\ntwice:  " + shown(twice));
    if (first.rewritten == 1) {
        for (std::size_t i = 0; i < kRecord; ++i) {
            bool kept = false;
            for (const auto& [offset, length] : kKept) kept |= i >= offset && i < offset + length;
            FUZZ_CHECK(kept || once[i] == ' ', "blank outside the kept fields: " + shown(once));
        }
        FUZZ_CHECK(once.compare(1, 10, record, 1, 10) == 0, "the code is kept");
    } else {
        FUZZ_CHECK(once == record, "a record not rewritten is unchanged");
    }
    return 0;
}
