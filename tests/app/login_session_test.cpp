// The login logic without a window, in this process over the real engine: the lookup's trace
// line, and the single try of the batch front end.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "app/exit_status.h"
#include "app/login.h"
#include "app/state.h"
#include "tests/support/installation.h"
#include "tests/support/program_session.h"
#include "tests/support/recording_ui.h"

namespace corvel {
namespace {

using test::Installation;
using test::ProgramSession;

class LoginSessionTest : public testing::Test {
  protected:
    void SetUp() override {
        if (!session_.available()) GTEST_SKIP() << session_.why_not();
        installation_.add_user("ADMIN", "secret").build();
    }

    long lookup_lines() const {
        const auto lines = installation_.trace_texts(8);
        return std::count(lines.begin(), lines.end(), "Error on U_FILE Erc= 23");
    }

    Installation installation_;
    ProgramSession session_{installation_};
};

TEST_F(LoginSessionTest, TheSameIdInAnyCaseOrWithTrailingBlanksIsLookedUpOnce) {
    test::RecordingUserInterface ui;
    session_.start();
    LoginSession login;
    login.load();
    // Right after the load the last id is empty, so an empty id is not looked up.
    login.lookup(L"   ");
    EXPECT_EQ(lookup_lines(), 0);

    login.lookup(L"nobody");
    login.lookup(L"NOBODY   ");
    login.lookup(L"Nobody");
    EXPECT_EQ(lookup_lines(), 1);
    // Leading blanks make another id.
    login.lookup(L" nobody");
    EXPECT_EQ(lookup_lines(), 2);
    // A change of the box makes the next lookup read again.
    login.user_changed();
    login.lookup(L" nobody");
    EXPECT_EQ(lookup_lines(), 3);
    // A user that exists leaves no line.
    login.lookup(L"ADMIN");
    EXPECT_EQ(lookup_lines(), 3);
    EXPECT_TRUE(ui.boxes().empty());
}

TEST_F(LoginSessionTest, OneTryWhenTheFrontEndAllowsOne) {
    EXPECT_EXIT(
        {
            session_.start();
            LoginSession login(1);
            login.load();
            login.ok(L"ADMIN", L"wrong");
        },
        testing::ExitedWithCode(kExitRefused), "^Maximum Number of Attempts Exceeded\n$");
    const auto lines = installation_.trace_texts(8);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "terminate Start"), lines.end());
}

}  // namespace
}  // namespace corvel
