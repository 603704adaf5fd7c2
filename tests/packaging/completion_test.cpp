// The shipped bash completion in a real bash against a real installation made with the admin
// tool: database names are offered as data, quoted as the shell reads them back, and nothing in
// them is ever run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/installation.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace corvel::test {
namespace {

namespace fs = std::filesystem;

const fs::path kBashCompletion = "/usr/share/bash-completion/bash_completion";

// Each name runs a command, expands a variable or a glob, or breaks words, if the completion
// takes it for shell text.
const std::vector<std::string> kHostileNames = {
    "$(touch Q)", "`touch B`", "$HOME", "O'Neil\"s", "TWO WORDS", "*", "DB[ab]?", "NO;touch C",
};

// Completes `corvelmender --batch --database CUR` in a fresh bash, in cwd, and prints each
// candidate of the reply on a line of its own, then what the shell reads back from that candidate
// (as it would on the command line) after a TAB.
ProcessResult complete_database(const Installation& installation, const fs::path& cwd,
                                const std::string& cur) {
    const std::string script = R"sh(
        cd "$1" || exit 9
        source /usr/share/bash-completion/bash_completion || exit 9
        source "$2" || exit 9
        COMP_WORDS=(corvelmender --batch --database "$3")
        COMP_CWORD=3 COMP_LINE="${COMP_WORDS[*]}" COMP_POINT=${#COMP_LINE}
        COMPREPLY=()
        _corvelmender
        for reply in "${COMPREPLY[@]}"; do
            eval "words=($reply)"
            printf '%s\t%s\n' "${#words[@]}" "${words[0]}"
        done)sh";
    Environment env = installation.environment();
    env["PATH"] = bin_dir().string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "");
    return run_process(
        {"/bin/bash", "-c", script, "bash", cwd.string(), CORVEL_COMPLETION_FILE, cur}, env);
}

TEST(BashCompletion, DatabaseNamesAreDataNeverShellText) {
    if (!fs::exists(kBashCompletion)) GTEST_SKIP() << "bash-completion is not installed";
    Installation installation;
    installation.add_user("ADMIN", "demo");
    for (const std::string& name : kHostileNames)
        installation.add_database(name, "data", "std", "500A", /*create=*/false);
    installation.build();
    TempDir cwd;

    const struct {
        std::string cur;
        std::vector<std::string> expected;  // each name exactly once, as one word
    } cases[] = {
        {"",
         {"STANDARD", "$(touch Q)", "`touch B`", "$HOME", "O'Neil\"s", "TWO WORDS", "*", "DB[ab]?",
          "NO;touch C"}},
        // (A bare "$" is bash-completion's own: it completes variable names.)
        {"\\$", {"$(touch Q)", "$HOME"}},
        {"TWO", {"TWO WORDS"}},
        {"O\\'", {"O'Neil\"s"}},
        {"ST", {"STANDARD"}},
        {"NOTHING", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("cur: " + c.cur);
        const ProcessResult result = complete_database(installation, cwd.path(), c.cur);
        ASSERT_EQ(result.exit_code, 0) << result.err;
        std::vector<std::string> expected;
        for (const std::string& name : c.expected) expected.push_back("1\t" + name);
        std::vector<std::string> got = lines_of(result.out);
        std::sort(got.begin(), got.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(got, expected) << result.err;
    }
    // Nothing ran: no file was touched, in the directory of the completion or anywhere near.
    EXPECT_TRUE(fs::is_empty(cwd.path()));
    for (const char* file : {"Q", "B", "C"}) EXPECT_FALSE(fs::exists(installation.root() / file));
}

}  // namespace
}  // namespace corvel::test
