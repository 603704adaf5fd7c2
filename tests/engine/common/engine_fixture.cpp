#include "engine_fixture.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace engine_test {

std::string storage_name(Storage storage) {
    return storage == Storage::kSqlite ? "Sqlite" : "Postgresql";
}
void PrintTo(Storage storage, std::ostream* out) {
    *out << storage_name(storage);
}

Process::Process(const std::vector<std::string>& argv) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return;
    }
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        // Its sessions on a database server carry its pid, for session_gone().
        setenv("PGAPPNAME", ("zelio-test-child-" + std::to_string(getpid())).c_str(), 1);
        execv(args[0], args.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    // A small pipe keeps a busy child close behind what the test has read of it.
    fcntl(out[0], F_SETPIPE_SZ, 4096);
    in_ = in[1];
    out_ = out[0];
    signal(SIGPIPE, SIG_IGN);
}

Process::~Process() {
    if (!reaped_ && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        wait();
    }
    if (in_ >= 0) close(in_);
    if (out_ >= 0) close(out_);
}

std::string Process::read_line(int timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        size_t end = pending_.find('\n');
        if (end != std::string::npos) {
            std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            return line;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0) return "";
        struct pollfd p = {out_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        char buffer[4096];
        ssize_t n = ::read(out_, buffer, sizeof buffer);
        if (n <= 0) return "";
        pending_.append(buffer, static_cast<size_t>(n));
    }
}

void Process::write(const std::string& text) {
    ASSERT_EQ(::write(in_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

void Process::kill_hard() {
    ::kill(pid_, SIGKILL);
}

int Process::wait() {
    if (reaped_) return status_;
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return status_;
}

RunResult run(const std::vector<std::string>& argv, const std::string& input) {
    char out_name[] = "/tmp/engine-test-out-XXXXXX";
    char err_name[] = "/tmp/engine-test-err-XXXXXX";
    int out = mkstemp(out_name);
    int err = mkstemp(err_name);
    int in[2];
    RunResult result;
    if (out < 0 || err < 0 || pipe(in) != 0) {
        ADD_FAILURE() << "cannot start " << argv[0];
        return result;
    }
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out, 1);
        dup2(err, 2);
        close(in[1]);
        execv(args[0], args.data());
        _exit(127);
    }
    close(in[0]);
    signal(SIGPIPE, SIG_IGN);
    size_t done = 0;
    while (done < input.size()) {
        ssize_t n = ::write(in[1], input.data() + done, input.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    close(in[1]);
    // A program that should have ended but waits (a hold that was not refused) is killed.
    int status = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ADD_FAILURE() << argv[0] << " " << (argv.size() > 1 ? argv[1] : "") << " did not end";
            waitpid(pid, &status, 0);
            break;
        }
        usleep(2000);
    }
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = file_text(out_name);
    result.err = file_text(err_name);
    close(out);
    close(err);
    unlink(out_name);
    unlink(err_name);
    return result;
}

std::string zelio_tool() {
    return ZELIO_TOOL;
}
std::string engine_worker() {
    return ENGINE_WORKER;
}
std::string sqlite3_shell() {
    return SQLITE3_SHELL;
}

Block::Block(const std::string& code, int16_t subtype, int16_t connection) {
    set_code(code);
    set_subtype(subtype);
    set_connection(connection);
    set_record("");
}

void Block::set_code(const std::string& code) {
    for (int i = 0; i < ZELIO_FILE_CODE_SIZE; ++i) {
        bytes_[ZELIO_OFF_FILE_CODE + i] = i < static_cast<int>(code.size()) ? code[i] : ' ';
    }
}
void Block::set_connection(int16_t connection) {
    put16(ZELIO_OFF_CONNECTION, connection);
}
void Block::set_subtype(int16_t subtype) {
    put16(ZELIO_OFF_SUBTYPE, subtype);
}

int16_t Block::get16(int offset) const {
    return static_cast<int16_t>(bytes_[offset] | (bytes_[offset + 1] << 8));
}
void Block::put16(int offset, int16_t value) {
    bytes_[offset] = static_cast<uint8_t>(value & 0xff);
    bytes_[offset + 1] = static_cast<uint8_t>((static_cast<uint16_t>(value) >> 8) & 0xff);
}
int32_t Block::get32(int offset) const {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | bytes_[offset + i];
    return static_cast<int32_t>(v);
}
void Block::put32(int offset, int32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes_[offset + i] = static_cast<uint8_t>((static_cast<uint32_t>(value) >> (8 * i)) & 0xff);
    }
}

void Block::set_record(const std::string& text) {
    std::memset(bytes_.data() + ZELIO_OFF_RECORD, ' ', ZELIO_RECORD_SIZE);
    std::memcpy(bytes_.data() + ZELIO_OFF_RECORD, text.data(),
                std::min<size_t>(text.size(), ZELIO_RECORD_SIZE));
}

std::string Block::record() const {
    return std::string(reinterpret_cast<const char*>(bytes_.data() + ZELIO_OFF_RECORD),
                       ZELIO_RECORD_SIZE);
}

std::string Block::trimmed_record() const {
    std::string r = record();
    r.erase(r.find_last_not_of(' ') + 1);
    return r;
}

namespace {

// The storage the engine of this process works on: it chooses once, at its first call.
std::optional<Storage> g_process_storage;

std::string unhex(const std::string& text) {
    std::string out;
    for (size_t i = 2; i + 1 < text.size(); i += 2) {
        out += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
    }
    return out;
}

}  // namespace

void EngineTest::SetUp() {
    if (g_process_storage && *g_process_storage != storage()) {
        GTEST_SKIP() << "the engine of this process works on " << storage_name(*g_process_storage)
                     << " already; it chooses its storage once: run the " << storage_name(storage())
                     << " cases in a process of their own (ctest does, one per case)";
    }
    if (on_server()) {
        std::string why;
        if (!pg_test::use_test_server(&why)) GTEST_SKIP() << why;
        pg_test::Admin admin;
        ASSERT_TRUE(admin.ok()) << "the private server in $ZELIO_TEST_PG does not answer";
        static int counter = 0;
        server_database_ = "zelio_e" + std::to_string(getpid()) + "_" + std::to_string(++counter);
        admin.query("CREATE DATABASE " + admin.identifier(server_database_));
        ASSERT_FALSE(HasFailure());
        setenv("PGDATABASE", server_database_.c_str(), 1);
        setenv("ZELIO_STORAGE", "postgresql", 1);
    } else {
        setenv("ZELIO_STORAGE", "sqlite", 1);
    }
    g_process_storage = storage();
    char name[] = "/tmp/engine-test-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    root_ = name;
    setenv("ZELIO_DATA_ROOT", root_.c_str(), 1);
    setenv("ZELIO_TRACE_FILE", trace_path().c_str(), 1);
    unsetenv("ZELIO_SYNCHRONOUS");
    RunResult r = run({zelio_tool(), "create", "data", "std"});
    ASSERT_EQ(r.status, 0) << r.err;
}

void EngineTest::TearDown() {
    io_appTerminate();
    for (int16_t h : connections_) io_disconnect(0, h);
    connections_.clear();
    io_setTrace(0);
    TRACE_Stop();
    for (int16_t code : {4, 10, 23, 43, 46, 59, 84, 88, 90, 94, 97, 98, 99}) io_suppress(code, 0);
    std::error_code ec;
    if (!root_.empty()) std::filesystem::remove_all(root_, ec);
    root_.clear();
    server_.reset();
    if (!server_database_.empty()) {
        setenv("PGDATABASE", "zelio", 1);
        pg_test::Admin admin;
        // Sessions of processes the test killed may not have ended yet: FORCE ends them.
        admin.query("DROP DATABASE " + admin.identifier(server_database_) + " WITH (FORCE)");
        server_database_.clear();
    }
}

void EngineTest::await_sessions_gone(pid_t child) {
    if (!on_server()) return;
    const std::string name = "zelio-test-child-" + std::to_string(child);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (server().query("SELECT count(*) FROM pg_stat_activity WHERE application_name = $1",
                          {name}) != std::vector<std::string>{"0"}) {
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "the server keeps the sessions of process " << child
                          << " 10 s after its end";
            return;
        }
        usleep(1000);
    }
}

pg_test::Admin& EngineTest::server() {
    if (!server_) server_ = std::make_unique<pg_test::Admin>();
    return *server_;
}

std::string EngineTest::qualified_table(const std::string& code) {
    std::vector<std::string> schema = server().query(
        "SELECT schema::text FROM public.zelio_databases WHERE directory = 'data' AND prefix = "
        "'std'");
    if (schema.size() != 1) {
        ADD_FAILURE() << "data/std is not in the catalogue of " << server_database_;
        return "missing";
    }
    return server().identifier(schema[0]) + "." + server().identifier(code);
}

namespace {

// One SQLite statement with blob parameters; the first column of each row.
std::vector<std::string> sqlite_rows(const std::string& path, const std::string& statement,
                                     const std::vector<std::string>& blobs) {
    std::vector<std::string> rows;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << "cannot open " << path;
        sqlite3_close(db);
        return rows;
    }
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, statement.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << sqlite3_errmsg(db) << " in " << statement;
    } else {
        for (size_t i = 0; i < blobs.size(); ++i) {
            sqlite3_bind_blob(stmt, static_cast<int>(i + 1), blobs[i].data(),
                              static_cast<int>(blobs[i].size()), SQLITE_TRANSIENT);
        }
        int rc;
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
            const void* data = sqlite3_column_blob(stmt, 0);
            int size = sqlite3_column_bytes(stmt, 0);
            rows.emplace_back(data ? static_cast<const char*>(data) : "", data ? size : 0);
        }
        if (rc != SQLITE_DONE) ADD_FAILURE() << sqlite3_errmsg(db) << " in " << statement;
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return rows;
}

std::vector<std::string> unhex_all(const std::vector<std::string>& rows) {
    std::vector<std::string> out;
    for (const std::string& r : rows) out.push_back(unhex(r));
    return out;
}

}  // namespace

std::optional<std::string> EngineTest::stored_record(const std::string& code,
                                                     const std::string& key) {
    std::vector<std::string> rows =
        on_server()
            ? unhex_all(server().query(
                  "SELECT record FROM " + qualified_table(code) + " WHERE key = $1::bytea",
                  {pg_test::bytea_hex(key)}))
            : sqlite_rows(db_path(), "SELECT record FROM " + code + " WHERE key = ?1", {key});
    if (rows.empty()) return std::nullopt;
    return rows[0];
}

std::vector<std::string> EngineTest::stored_keys(const std::string& code) {
    if (on_server()) {
        return unhex_all(
            server().query("SELECT key FROM " + qualified_table(code) + " ORDER BY key"));
    }
    return sqlite_rows(db_path(), "SELECT key FROM " + code + " ORDER BY key", {});
}

std::vector<std::string> EngineTest::stored_records(const std::string& code) {
    if (on_server()) {
        return unhex_all(
            server().query("SELECT record FROM " + qualified_table(code) + " ORDER BY key"));
    }
    return sqlite_rows(db_path(), "SELECT record FROM " + code + " ORDER BY key", {});
}

void EngineTest::insert_record(const std::string& code, const std::string& key,
                               const std::string& record) {
    if (on_server()) {
        server().query("INSERT INTO " + qualified_table(code) + " VALUES($1::bytea, $2::bytea)",
                       {pg_test::bytea_hex(key), pg_test::bytea_hex(record)});
    } else {
        sqlite_rows(db_path(), "INSERT INTO " + code + "(key, record) VALUES(?1, ?2)",
                    {key, record});
    }
}

void EngineTest::update_record(const std::string& code, const std::string& key,
                               const std::string& record) {
    if (on_server()) {
        server().query(
            "UPDATE " + qualified_table(code) + " SET record = $2::bytea WHERE key = $1::bytea",
            {pg_test::bytea_hex(key), pg_test::bytea_hex(record)});
    } else {
        sqlite_rows(db_path(), "UPDATE " + code + " SET record = ?2 WHERE key = ?1", {key, record});
    }
}

void EngineTest::delete_record(const std::string& code, const std::string& key) {
    if (on_server()) {
        server().query("DELETE FROM " + qualified_table(code) + " WHERE key = $1::bytea",
                       {pg_test::bytea_hex(key)});
    } else {
        sqlite_rows(db_path(), "DELETE FROM " + code + " WHERE key = ?1", {key});
    }
}

std::vector<std::string> EngineTest::history_rewrites(const std::string& column) {
    bool bytes = column == "key" || column == "record_before" || column == "record_after";
    std::string order = " ORDER BY session, seq";
    if (on_server()) {
        std::string table = qualified_table("zelio_history_rewrites");
        if (server().query("SELECT to_regclass($1) IS NOT NULL", {table}) !=
            std::vector<std::string>{"t"})
            return {};
        std::vector<std::string> rows =
            server().query("SELECT " + column + " FROM " + table + order);
        return bytes ? unhex_all(rows) : rows;
    }
    if (sql("SELECT count(*) FROM sqlite_master WHERE name = 'zelio_history_rewrites'") !=
        std::vector<std::string>{"1"})
        return {};
    return sqlite_rows(db_path(), "SELECT " + column + " FROM zelio_history_rewrites" + order, {});
}

std::vector<std::string> EngineTest::history_sessions(const std::string& column) {
    if (on_server()) {
        std::string table = qualified_table("zelio_history_sessions");
        if (server().query("SELECT to_regclass($1) IS NOT NULL", {table}) !=
            std::vector<std::string>{"t"})
            return {};
        return server().query("SELECT " + column + " FROM " + table + " ORDER BY id");
    }
    if (sql("SELECT count(*) FROM sqlite_master WHERE name = 'zelio_history_sessions'") !=
        std::vector<std::string>{"1"})
        return {};
    return sqlite_rows(db_path(), "SELECT " + column + " FROM zelio_history_sessions ORDER BY id",
                       {});
}

void EngineTest::drop_history() {
    if (on_server()) {
        for (const char* name : {"zelio_history_rewrites", "zelio_history_sessions"})
            server().query("DROP TABLE IF EXISTS " + qualified_table(name));
        server().query("DROP SEQUENCE IF EXISTS " + qualified_table("zelio_history_session_ids"));
    } else {
        sqlite_rows(db_path(), "DROP TABLE IF EXISTS zelio_history_rewrites", {});
        sqlite_rows(db_path(), "DROP TABLE IF EXISTS zelio_history_sessions", {});
    }
}

void EngineTest::drop_table(const std::string& code) {
    if (on_server()) {
        server().query("DROP TABLE " + qualified_table(code));
    } else {
        sqlite_rows(db_path(), "DROP TABLE " + code, {});
    }
}

void EngineTest::remove_database() {
    if (on_server()) {
        std::string table = qualified_table("zelio_files");
        std::string schema = table.substr(0, table.rfind('.'));
        server().query(
            "DELETE FROM public.zelio_databases WHERE directory = 'data' AND "
            "prefix = 'std'");
        server().query("DROP SCHEMA " + schema + " CASCADE");
    } else {
        EXPECT_EQ(unlink(db_path().c_str()), 0);
    }
}

bool EngineTest::others_keep_a_transaction() {
    if (on_server()) {
        return server()
                   .query(
                       "SELECT count(*) FROM pg_stat_activity WHERE datname = "
                       "current_database() AND state LIKE 'idle in transaction%'")
                   .at(0) != "0";
    }
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(db_path().c_str(), &db), SQLITE_OK);
    int log = -1, done = -1;
    int rc = sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, &log, &done);
    sqlite3_close(db);
    return rc != SQLITE_OK;
}

void EngineTest::expect_sound() {
    if (!on_server()) {
        EXPECT_EQ(sql("PRAGMA integrity_check"), std::vector<std::string>{"ok"});
    }
}

std::string file_text(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

std::string EngineTest::trace_text() const {
    return file_text(trace_path());
}

void EngineTest::load(const std::string& code, const std::vector<std::string>& lines,
                      const std::string& dir, const std::string& prefix) {
    std::string input;
    for (const std::string& l : lines) input += l + "\n";
    RunResult r = run({zelio_tool(), "load", dir, prefix, code}, input);
    ASSERT_EQ(r.status, 0) << r.err;
}

int16_t EngineTest::connect_only() {
    int16_t handle = -1;
    EXPECT_EQ(io_connect(0, &handle), 0);
    connections_.push_back(handle);
    return handle;
}

int16_t EngineTest::connect_std() {
    int16_t handle = connect_only();
    EXPECT_EQ(io_setup(handle), 0);
    char dir[] = "data";
    char prefix[] = "std";
    EXPECT_EQ(io_setDirectory(handle, dir, prefix), 0);
    return handle;
}

std::vector<std::string> EngineTest::sql(const std::string& statement) const {
    if (on_server()) {
        ADD_FAILURE() << "sql() is for SQLite databases";
        return {};
    }
    return sqlite_rows(db_path(), statement, {});
}

}  // namespace engine_test
