// Each manual page against its program: every option and command that --help prints is in the
// page, the page names the program's version, and it renders without a warning.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace corvel::test {
namespace {

namespace fs = std::filesystem;

fs::path program(const std::string& name) {
    return bin_path(name);
}

std::string page_source(const std::string& name) {
    std::ifstream in(fs::path(CORVEL_MANUAL_DIR) / (name + ".1"));
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The page's words as a reader sees them: escaped hyphens plain, font changes gone.
std::string page_text(const std::string& source) {
    std::string text = std::regex_replace(source, std::regex(R"(\\f[BIRP])"), "");
    return std::regex_replace(text, std::regex(R"(\\-)"), "-");
}

bool has_word(const std::string& text, const std::string& word) {
    return std::regex_search(text, std::regex("(^|[^A-Za-z0-9-])" + word + "($|[^A-Za-z0-9-])"));
}

std::set<std::string> matches(const std::string& text, const std::string& pattern) {
    std::set<std::string> found;
    const std::regex re(pattern, std::regex::multiline);
    for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator();
         ++it)
        found.insert((*it)[1].str());
    return found;
}

struct Page {
    const char* name;
    // A command's name at the start of the lines of --help that list the commands.
    const char* command_pattern;
    // Each command has its own --help (zelio COMMAND --help).
    bool command_help;
};

void PrintTo(const Page& page, std::ostream* out) {
    *out << page.name;
}

class ManualPageTest : public ::testing::TestWithParam<Page> {};

TEST_P(ManualPageTest, HoldsEveryOptionAndCommandThatHelpPrints) {
    const Page& page = GetParam();
    if (!fs::exists(program(page.name))) GTEST_SKIP() << page.name << " is not built";
    const ProcessResult help = run_process({program(page.name).string(), "--help"});
    ASSERT_EQ(help.exit_code, 0) << help.err;
    std::string printed = help.out;

    std::set<std::string> commands;
    if (*page.command_pattern != '\0') {
        commands = matches(help.out, page.command_pattern);
        ASSERT_FALSE(commands.empty()) << help.out;
    }
    if (page.command_help) {
        for (const std::string& command : commands) {
            const ProcessResult more =
                run_process({program(page.name).string(), command, "--help"});
            ASSERT_EQ(more.exit_code, 0) << command << ": " << more.err;
            printed += more.out;
        }
    }
    const std::set<std::string> options = matches(printed, R"((--[a-z][a-z-]*))");
    ASSERT_FALSE(options.empty()) << printed;

    const std::string text = page_text(page_source(page.name));
    ASSERT_FALSE(text.empty()) << "no page for " << page.name;
    for (const std::string& option : options)
        EXPECT_TRUE(has_word(text, option)) << page.name << "(1) lacks " << option;
    for (const std::string& command : commands)
        EXPECT_TRUE(has_word(text, command)) << page.name << "(1) lacks the command " << command;
}

TEST_P(ManualPageTest, RendersWithoutAWarning) {
    const Page& page = GetParam();
    if (!fs::exists("/usr/bin/man")) GTEST_SKIP() << "needs man (man-db)";
    const fs::path source = fs::path(CORVEL_MANUAL_DIR) / (std::string(page.name) + ".1");
    const ProcessResult r = run_process(
        {"/usr/bin/man", "--warnings", "-E", "UTF-8", "-l", source.string()},
        {{"MANWIDTH", "80"}, {"LC_ALL", "C.UTF-8"}, {"MANPAGER", "cat"}, {"PAGER", "cat"}});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_THAT(r.out, ::testing::HasSubstr("SYNOPSIS"));
}

// The page's header names the version that corvelmender --version prints, so that a new version
// does not ship last version's pages.
TEST_P(ManualPageTest, NamesTheProgramsVersion) {
    const Page& page = GetParam();
    if (!fs::exists(program("corvelmender"))) GTEST_SKIP() << "corvelmender is not built";
    const ProcessResult version = run_process({program("corvelmender").string(), "--version"});
    ASSERT_EQ(version.exit_code, 0) << version.err;
    const std::string prefix = "corvelmender ";
    ASSERT_EQ(version.out.rfind(prefix, 0), 0u) << version.out;
    const std::string number =
        version.out.substr(prefix.size(), version.out.find('\n') - prefix.size());
    EXPECT_THAT(page_source(page.name), ::testing::HasSubstr("\"Corvel Mender " + number + "\""));
}

INSTANTIATE_TEST_SUITE_P(Programs, ManualPageTest,
                         ::testing::Values(Page{"corvelmender", "", false},
                                           Page{"zelio", R"(^  zelio ([a-z]+))", true},
                                           Page{"zelipc", R"(^  ([a-z]+) )", false}),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

}  // namespace
}  // namespace corvel::test
