// What the engine tests share: a temporary data root with ZELIO_DATA_ROOT and ZELIO_TRACE_FILE
// pointing into it, child processes, file blocks, and the engine's connections cleaned up after
// every test.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "zelio32.h"

namespace engine_test {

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

// A test with a fresh data root holding the database data/std.sqlite, made by `zelio create`.
class EngineTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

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
    // Runs SQL on the database with the sqlite3 C API; returns the first column of each row.
    std::vector<std::string> sql(const std::string& statement) const;

  private:
    std::string root_;
    std::vector<int16_t> connections_;
};

}  // namespace engine_test
