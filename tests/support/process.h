// Runs a program as a real child process and collects what it printed, for tests of start-up,
// lock-out and crash behaviour.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvel::test {

struct ProcessResult {
    int exit_code = -1;  // the exit status, or 128 + signal number when a signal ended it
    std::string out;
    std::string err;
};

// Runs argv[0] (a path) with the test's environment changed by env: a value sets a variable,
// nullopt removes it. input goes to the child's standard input, which is then closed.
// Throws std::runtime_error when the child cannot be started.
ProcessResult run_process(const std::vector<std::string>& argv,
                          const std::map<std::string, std::optional<std::string>>& env = {},
                          std::string_view input = {});

// The lines of a program's output, without their line ends.
std::vector<std::string> lines_of(const std::string& text);

// True when wanted appear in lines in this order (other lines may stand between them).
bool in_order(const std::vector<std::string>& lines, const std::vector<std::string>& wanted);

}  // namespace corvel::test
