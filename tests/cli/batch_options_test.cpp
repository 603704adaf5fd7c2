// The batch command line: what is accepted, what is refused and why, and what reaches Main's
// own command line.
#include "cli/batch_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codepage/cp1252.h"

namespace corvel::cli {
namespace {

ParsedArguments parse(std::vector<std::string> args) {
    args.insert(args.begin(), "corvelmender");
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    return parse_batch_arguments(static_cast<int>(argv.size()), argv.data());
}

TEST(BatchOptionsTest, AFullCommandLineIsReadIntoItsOptions) {
    const ParsedArguments parsed = parse(
        {"--batch", "--user", "ADMIN", "--password-stdin", "--log", "/tmp/run.log", "--database",
         "legal", "--database=Archive  ", "--dry-run", "/T12", "--jobs", "8", "--quiet"});
    ASSERT_EQ(parsed.error, "");
    const BatchOptions& o = parsed.options;
    EXPECT_TRUE(o.batch);
    EXPECT_EQ(o.user, L"ADMIN");
    EXPECT_TRUE(o.password_stdin);
    ASSERT_TRUE(o.log_path.has_value());
    EXPECT_EQ(*o.log_path, L"/tmp/run.log");
    EXPECT_EQ(o.action, BatchOptions::Action::Databases);
    EXPECT_EQ(o.databases, (std::vector<std::wstring>{L"legal", L"Archive  "}));
    EXPECT_TRUE(o.dry_run);
    EXPECT_EQ(o.switches, (std::vector<std::wstring>{L"/T12"}));
    EXPECT_EQ(o.jobs, 8u);
    EXPECT_TRUE(o.quiet);
    EXPECT_EQ(parse({"--batch", "--user", "A", "--all"}).options.jobs, 1u);
    EXPECT_EQ(parse({"--batch", "--user", "A", "--all", "--jobs=0"}).options.jobs, 0u);
    EXPECT_EQ(parse({"--batch", "--user", "A", "--all", "--jobs", "64"}).options.jobs, 64u);
}

// The values of options never reach Main's command line, so a path that begins with /t cannot
// switch the trace on; the program's own switches do, in their order.
TEST(BatchOptionsTest, OnlyTheProgramsOwnSwitchesMakeMainsCommandLine) {
    const ParsedArguments ok =
        parse({"/t1", "--batch", "--user", "/TA", "--log", "/tmp/trace.log", "--all", "/X0", "/D"});
    ASSERT_EQ(ok.error, "");
    EXPECT_EQ(ok.options.user, L"/TA");
    EXPECT_EQ(ok.options.switches, (std::vector<std::wstring>{L"/t1", L"/X0", L"/D"}));
}

// Every trace token that the windows take from their command line, a trailing "/D" included;
// a path is still refused.
TEST(BatchOptionsTest, TheWindowsTraceTokensAreAccepted) {
    for (const std::string token : {"/T", "/T/D", "/t/D", "/T1/D", "/TRACE/D", "/D", "/X1"}) {
        const ParsedArguments parsed = parse({"--batch", "--user", "A", "--all", token});
        EXPECT_EQ(parsed.error, "") << token;
        EXPECT_EQ(parsed.options.switches, std::vector<std::wstring>{utf8_to_wide(token)}) << token;
    }
    for (const std::string path : {"/Tmp/x/D", "/T/D/D", "/tmp/d", "/t/d"}) {
        EXPECT_EQ(parse({"--batch", "--user", "A", "--all", path}).error,
                  "unexpected argument \"" + path + "\"");
    }
}

TEST(BatchOptionsTest, HelpAndVersionWinOverEverythingElse) {
    EXPECT_TRUE(parse({"--help"}).options.help);
    EXPECT_TRUE(parse({"-h"}).options.help);
    EXPECT_TRUE(parse({"--version"}).options.version);
    const ParsedArguments messy = parse({"--batch", "--nonsense", "--help"});
    EXPECT_TRUE(messy.options.help);
    EXPECT_EQ(messy.error, "");
}

struct RefusedCase {
    std::vector<std::string> args;
    std::string error;
};

TEST(BatchOptionsTest, UnusableCommandLinesAreRefusedWithTheirReason) {
    const std::vector<RefusedCase> cases = {
        {{"--user", "A", "--list"}, "the console front end runs with --batch"},
        {{"--batch", "--list"}, "--user is missing"},
        {{"--batch", "--user"}, "--user needs a value"},
        {{"--batch", "--user", "--list"}, "--user needs a value"},
        {{"--batch", "--user="}, "--user needs a user id"},
        {{"--batch", "--user", "A", "--user", "B", "--list"}, "--user is given twice"},
        {{"--batch", "--user", "A"}, "say what to do: --list, --all or --database NAME"},
        {{"--batch", "--user", "A", "--list", "--all"}, "give one of --list, --all and --database"},
        {{"--batch", "--user", "A", "--all", "--database", "X"},
         "give one of --list, --all and --database"},
        {{"--batch", "--user", "A", "--database", "X", "--list"},
         "give one of --list, --all and --database"},
        {{"--batch", "--user", "A", "--database"}, "--database needs a value"},
        {{"--batch", "--user", "A", "--list", "--dry-run"},
         "--dry-run goes with --all or --database, not with --list"},
        {{"--batch", "--user", "A", "--all", "--log"}, "--log needs a value"},
        {{"--batch", "--user", "A", "--all", "--log="}, "--log needs a path"},
        {{"--batch", "--user", "A", "--all", "--log", "a", "--log", "b"}, "--log is given twice"},
        {{"--batch", "--user", "A", "--all=yes"}, "--all takes no value"},
        {{"--batch", "--user", "A", "--all", "--quiet=1"}, "--quiet takes no value"},
        {{"--batch", "--user", "A", "--all", "--jobs"}, "--jobs needs a value"},
        {{"--batch", "--user", "A", "--all", "--jobs", "2", "--jobs", "3"},
         "--jobs is given twice"},
        {{"--batch", "--user", "A", "--all", "--jobs", "65"},
         "--jobs needs a number from 0 (one per core) to 64, not \"65\""},
        {{"--batch", "--user", "A", "--all", "--jobs=-1"},
         "--jobs needs a number from 0 (one per core) to 64, not \"-1\""},
        {{"--batch", "--user", "A", "--all", "--jobs", "2x"},
         "--jobs needs a number from 0 (one per core) to 64, not \"2x\""},
        {{"--batch", "--user", "A", "--all", "--jobs="},
         "--jobs needs a number from 0 (one per core) to 64, not \"\""},
        {{"--batch", "--user", "A", "--all", "--frobnicate"}, "unknown option --frobnicate"},
        {{"--batch", "--user", "A", "--all", "-x"}, "unknown option -x"},
        {{"--batch", "--user", "A", "--all", "LEGAL"}, "unexpected argument \"LEGAL\""},
        {{"--batch", "--user", "A", "--all", "/tmp/fix.log"},
         "unexpected argument \"/tmp/fix.log\""},
        // Control characters of a quoted argument never break the one-line message.
        {{"--batch", "--user", "A", "--all", "LE\nGAL\r"}, "unexpected argument \"LE^JGAL^M\""},
        {{"--batch", "--user", "A", "--all", "--x\x1b[2J\x7f"}, "unknown option --x^[[2J^?"},
    };
    for (const RefusedCase& c : cases) {
        std::string line;
        for (const std::string& a : c.args) line += a + " ";
        EXPECT_EQ(parse(c.args).error, c.error) << line;
    }
}

// There is no --password: in any spelling it is refused, and the refusal never repeats what was
// given with it.
TEST(BatchOptionsTest, APasswordOnTheCommandLineIsRefusedWithoutRepeatingIt) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--batch", "--user", "A", "--all", "--password", "Sekrit9"},
          std::vector<std::string>{"--batch", "--user", "A", "--all", "--password=Sekrit9"},
          std::vector<std::string>{"--password=Sekrit9", "--batch", "--user", "A", "--all"}}) {
        const ParsedArguments parsed = parse(args);
        EXPECT_NE(parsed.error.find("there is no --password option"), std::string::npos)
            << parsed.error;
        EXPECT_EQ(parsed.error.find("Sekrit9"), std::string::npos) << parsed.error;
    }
    EXPECT_NE(parse({"--batch", "--user", "A", "--all", "--passwd=Sekrit9"}).error.find("--passwd"),
              std::string::npos);
    EXPECT_EQ(parse({"--batch", "--user", "A", "--all", "--passwd=Sekrit9"}).error.find("Sekrit9"),
              std::string::npos);
}

// The program sends an argument to the batch's usage message, instead of the windows, by the
// same table the parser reads: every name in it is known to the parser, and nothing else is
// taken for an option of the batch.
TEST(BatchOptionsTest, TheDispatchAndTheParserKnowTheSameOptions) {
    for (const BatchOptionName& entry : kBatchOptionNames) {
        const std::string name(entry.name);
        EXPECT_EQ(parse({name}).error.find("unknown option"), std::string::npos) << name;
        EXPECT_EQ(is_batch_only_option(name), entry.option != BatchOption::Batch) << name;
        EXPECT_EQ(is_batch_only_option(name + "=x"), entry.option != BatchOption::Batch) << name;
    }
    for (const char* other :
         {"--help", "--version", "-h", "--users", "--log-file", "/T", "-user", "user", "", "--"}) {
        EXPECT_FALSE(is_batch_only_option(other)) << other;
        EXPECT_FALSE(find_batch_option(other).has_value()) << other;
    }
    EXPECT_EQ(parse({"--users"}).error, "unknown option --users");
}

TEST(BatchOptionsTest, TheHelpTellsThatNoPasswordIsTakenFromTheCommandLine) {
    const std::string help = batch_help_text();
    EXPECT_NE(help.find("There is no --password"), std::string::npos);
    EXPECT_NE(help.find("--password-stdin"), std::string::npos);
    EXPECT_NE(help.find("Exit status: 0"), std::string::npos);
}

}  // namespace
}  // namespace corvel::cli
