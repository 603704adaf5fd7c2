// What the engine tests share: a temporary data root with ZELIO_DATA_ROOT and ZELIO_TRACE_FILE
// pointing into it, the database data/std made by the admin tool on the storage under test,
// child processes, file blocks, and the engine's connections cleaned up after every test.
//
// A test runs on SQLite unless its fixture names another storage (StorageTest and its
// instantiation over kStorages). On PostgreSQL each test gets a server database of its own on
// the private server that ctest starts ($ZELIO_TEST_PG, see scripts/pg-server), with its own
// catalogue, so the directory texts "data" and "std" mean the same as on SQLite and tests run in
// parallel; the test and every process it starts reach it through libpq's environment
// (PGHOST, PGPORT, PGDATABASE, PGUSER) and ZELIO_STORAGE=postgresql. Without ZELIO_TEST_PG the
// PostgreSQL cases are skipped.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "pg_test_server.h"
#include "zelio32.h"

namespace engine_test {

enum class Storage { kSqlite, kPostgresql };
// "Sqlite", "Postgresql": the storage in a test's name.
std::string storage_name(Storage storage);
void PrintTo(Storage storage, std::ostream* out);
// Both storages, for INSTANTIATE_TEST_SUITE_P, and a name generator for it.
inline const auto kStorages = ::testing::Values(Storage::kSqlite, Storage::kPostgresql);
struct StorageParamName {
    std::string operator()(const ::testing::TestParamInfo<Storage>& info) const {
        return storage_name(info.param);
    }
};

// A child process with pipes to its standard input and output.
class Process {
  public:
    // Starts argv[0] (a path) with the environment of this process.
    explicit Process(const std::vector<std::string>& argv);
    ~Process();  // kills the child if it still runs
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // The next line of its standard output without the line end; "" at its end or after
    // `timeout_ms` without one (a test then fails on the missing text).
    std::string read_line(int timeout_ms = 20000);
    void write(const std::string& text);
    void kill_hard();
    // Waits for the end: the exit status, or 128 + signal.
    int wait();
    pid_t pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1;
    std::string pending_;
    bool reaped_ = false;
    int status_ = 0;
};

struct RunResult {
    int status = -1;
    std::string out, err;
};
// Runs a program to its end, feeding `input` to its standard input; one still running after a
// minute is killed and fails the test.
RunResult run(const std::vector<std::string>& argv, const std::string& input = "");

// The whole content of a file; empty when it cannot be read.
std::string file_text(const std::string& path);

std::string zelio_tool();
std::string engine_worker();
std::string sqlite3_shell();

// A caller's file block.
class Block {
  public:
    Block(const std::string& code, int16_t subtype, int16_t connection);
    uint8_t* data() { return bytes_.data(); }
    void set_code(const std::string& code);
    void set_connection(int16_t connection);
    void set_subtype(int16_t subtype);
    int16_t get16(int offset) const;
    void put16(int offset, int16_t value);
    int32_t get32(int offset) const;
    void put32(int offset, int32_t value);
    // The record buffer: set to `text` blank-padded; read back whole or without trailing blanks.
    void set_record(const std::string& text);
    std::string record() const;
    std::string trimmed_record() const;

  private:
    std::array<uint8_t, ZELIO_BLOCK_SIZE> bytes_{};
};

// A test with a fresh data root holding the database data/std, made by `zelio create` on the
// storage that storage() names.
class EngineTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // The storage of this test's databases; SQLite unless a fixture says otherwise.
    virtual Storage storage() const { return Storage::kSqlite; }
    bool on_server() const { return storage() == Storage::kPostgresql; }

    std::string root() const { return root_; }
    std::string db_path() const { return root_ + "/data/std.sqlite"; }
    std::string trace_path() const { return root_ + "/zelio.trc"; }
    std::string trace_text() const;

    // Loads lines (UTF-8) into file `code` of data/std through `zelio load`.
    void load(const std::string& code, const std::vector<std::string>& lines,
              const std::string& dir = "data", const std::string& prefix = "std");
    // A connected, prepared connection with data/std selected.
    int16_t connect_std();
    // A connection, neither prepared nor selected; disconnected after the test.
    int16_t connect_only();

    // The records of data/std as stored, behind the engine's back, on either storage. Keys and
    // records are bytes; a file is a subtype-0 file's code.
    std::optional<std::string> stored_record(const std::string& code, const std::string& key);
    std::vector<std::string> stored_keys(const std::string& code);
    std::vector<std::string> stored_records(const std::string& code);  // in key order
    void insert_record(const std::string& code, const std::string& key, const std::string& record);
    void update_record(const std::string& code, const std::string& key, const std::string& record);
    void delete_record(const std::string& code, const std::string& key);
    // The file's table goes, its entry in the file list stays.
    void drop_table(const std::string& code);
    // The history of data/std as stored: `column` of every row of zelio_history_rewrites in the
    // order (session, seq), or of zelio_history_sessions in the order of their ids; as bytes,
    // "" for a null. Nothing when the tables do not exist. The history's tables go with
    // drop_history().
    std::vector<std::string> history_rewrites(const std::string& column);
    std::vector<std::string> history_sessions(const std::string& column);
    void drop_history();
    // Removes data/std: its file, or its schema and catalogue row on the server.
    void remove_database();
    // Whether some session or connection other than the engine's in this process keeps a
    // transaction open on data/std: SQLite, a full checkpoint cannot go through; PostgreSQL, a
    // session of the test's server database is idle in a transaction.
    bool others_keep_a_transaction();
    // Returns once the server has ended the sessions of `child` (a Process that has ended), and
    // with them its locks: the server ends a session when its connection closes, which the
    // kernel does as the process dies, but the test may ask before the server has seen it.
    // SQLite: at once, the kernel drops a dead process's file locks itself.
    void await_sessions_gone(pid_t child);
    // SQLite: the file passes its integrity check. The server keeps its own soundness.
    void expect_sound();

    // SQLite only: runs SQL on the database with the sqlite3 C API; returns the first column of
    // each row.
    std::vector<std::string> sql(const std::string& statement) const;
    // PostgreSQL only: a session on the test's server database and the schema of data/std.
    pg_test::Admin& server();
    std::string qualified_table(const std::string& code);

  private:
    std::string root_;
    std::vector<int16_t> connections_;
    std::string server_database_;  // the test's own server database, on PostgreSQL
    std::unique_ptr<pg_test::Admin> server_;
};

// The base of the tests that run on both storages: INSTANTIATE_TEST_SUITE_P(Storages, X,
// kStorages, StorageParamName()).
class StorageTest : public EngineTest, public ::testing::WithParamInterface<Storage> {
  protected:
    Storage storage() const override { return GetParam(); }
};

}  // namespace engine_test
