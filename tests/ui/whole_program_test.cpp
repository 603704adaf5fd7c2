// The whole program in a process of its own on the offscreen platform: start, log in, tick two of
// three databases, Start Fix, Exit; then the records, the fix log, the exit status and the
// orderly shutdown in the engine's trace.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <string>
#include <vector>

#include "app/exit_status.h"
#include "tests/fix/fix_fixture.h"
#include "tests/support/installation.h"
#include "tests/support/process.h"

namespace corvel {
namespace {

using test::code_record;
using test::CodeFields;
using test::in_order;
using test::lines_of;

std::string qualifying(const std::string& code) {
    CodeFields f;
    f.code = code;
    f.description = "Kept " + code;
    f.security = "000321";
    f.extra = {{337, "0007"}, {341, "0010"}, {600, "BEHIND"}};
    return code_record(f);
}

std::string fixed(const std::string& code) {
    CodeFields f;
    f.code = code;
    f.description = "Kept " + code;
    f.security = "000321";
    return code_record(f);
}

std::string other(const std::string& code) {
    CodeFields f;
    f.kind = "A";
    f.code = code;
    f.extra = {{337, "0007"}};
    return code_record(f);
}

class WholeProgramTest : public testing::Test {
  protected:
    void SetUp() override {
        for (const char* program : {"libzelio32.so", "zelio", "whole_program_driver"}) {
            if (!std::filesystem::exists(test::bin_path(program)))
                GTEST_SKIP() << program << " is not built";
        }
        installation_.add_user("ADMIN", "secret")
            .add_database("ALPHA", "alpha", "alp")
            .add_records("alpha", "alp", "CODE", {qualifying("A1"), other("A2")})
            .add_database("BETA", "beta", "bet")
            .add_records("beta", "bet", "CODE", {qualifying("B1")})
            .add_database("GAMMA", "gamma", "gam")
            .add_records("gamma", "gam", "CODE", {qualifying("G1"), qualifying("G2")})
            .build();
    }

    static std::filesystem::path driver() { return test::bin_path("whole_program_driver"); }

    std::vector<std::string> codes(const char* directory, const char* prefix) const {
        return test::stored_records(installation_.data_root() / directory, prefix, "CODE");
    }

    test::Installation installation_;
};

TEST_F(WholeProgramTest, LogInFixTwoOfThreeAndExit) {
    const auto log = installation_.root() / "fix.log";
    const auto beta_before = codes("beta", "bet");
    const std::time_t from = std::time(nullptr);
    const test::ProcessResult result =
        test::run_process({driver().string(), "/T"}, installation_.environment(),
                          "ADMIN\nsecret\nALPHA GAMMA\n" + log.string() + "\n");
    const auto times = test::log_times(from, std::time(nullptr));
    ASSERT_EQ(result.exit_code, kExitOk) << result.out << result.err;

    EXPECT_EQ(lines_of(result.out),
              (std::vector<std::string>{
                  "db STANDARD", "db ALPHA", "db BETA", "db GAMMA",
                  "box|0|Corvel Mender |Retention fix of Databases has completed ", "exit"}))
        << result.out << result.err;

    EXPECT_EQ(codes("alpha", "alp"), (std::vector<std::string>{other("A2"), fixed("A1")}));
    EXPECT_EQ(codes("beta", "bet"), beta_before);
    EXPECT_EQ(codes("gamma", "gam"), (std::vector<std::string>{fixed("G1"), fixed("G2")}));

    EXPECT_TRUE(test::matches_with_times(test::file_bytes(log),
                                         test::log_header() +
                                             "\tFixing ALPHA Database\r\n"
                                             "\t\tFixing A1 retention code\r\n"
                                             "\tFix of ALPHA completed at {T}\r\n\r\n"
                                             "\tFixing GAMMA Database\r\n"
                                             "\t\tFixing G1 retention code\r\n"
                                             "\t\tFixing G2 retention code\r\n"
                                             "\tFix of GAMMA completed at {T}\r\n\r\n",
                                         times))
        << test::file_bytes(log);

    const std::vector<std::string> trace = installation_.trace_texts(8);
    EXPECT_TRUE(in_order(trace, {"init0() Start", "init0() End", "LOGIN Load Start",
                                 "open_files1 end", "terminate Start", "Before vb_io_disconnect",
                                 "Terminating DORKBTN module ---------------------"}))
        << installation_.trace();
    ASSERT_FALSE(trace.empty());
    EXPECT_EQ(trace.back(), "Terminating DORKBTN module ---------------------");
}

TEST_F(WholeProgramTest, ADatabaseLeftUnfixedIsNamedAndTheExitStatusSaysSo) {
    const auto log = installation_.root() / "fix.log";
    const auto alpha_before = codes("alpha", "alp");
    installation_.remove_file("alpha", "alp", "CODE");
    const test::ProcessResult result =
        test::run_process({driver().string(), "/T"}, installation_.environment(),
                          "ADMIN\nsecret\nALPHA BETA\n" + log.string() + "\n");
    EXPECT_EQ(result.exit_code, kExitNotAllFixed) << result.out << result.err;
    EXPECT_TRUE(in_order(lines_of(result.out),
                         {"box|0|Corvel Mender |Retention fix of Databases has completed ",
                          "This database was not fixed: ALPHA", "ticked ALPHA", "exit"}))
        << result.out << result.err;
    EXPECT_EQ(codes("beta", "bet")[0], fixed("B1"));
}

}  // namespace
}  // namespace corvel
