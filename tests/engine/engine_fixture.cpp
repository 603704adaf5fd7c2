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
    auto slurp = [](const char* name) {
        std::ifstream f(name, std::ios::binary);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    };
    result.out = slurp(out_name);
    result.err = slurp(err_name);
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

void EngineTest::SetUp() {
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
    std::filesystem::remove_all(root_, ec);
}

std::string EngineTest::trace_text() const {
    std::ifstream f(trace_path(), std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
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
    std::vector<std::string> rows;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(db_path().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << "cannot open " << db_path();
        sqlite3_close(db);
        return rows;
    }
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, statement.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << sqlite3_errmsg(db) << " in " << statement;
    } else {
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

}  // namespace engine_test
