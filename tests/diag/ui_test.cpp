#include "diag/ui.h"

#include <gtest/gtest.h>

#include "tests/support/recording_ui.h"

namespace corvel {
namespace {

TEST(DefaultUserInterface, WritesTheBoxToStandardErrorAndReturns) {
    set_user_interface(nullptr);
    testing::internal::CaptureStderr();
    user_interface().message_box(L"Unable to connect: \u00e9", kMsgExclamation, L"");
    user_interface().set_busy_pointer(true);
    user_interface().process_pending_events();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unable to connect: \xc3\xa9\n");
}

TEST(UserInterfaceHook, InstalledInterfaceReceivesEverythingUntilRemoved) {
    UserInterface* before = &user_interface();
    {
        test::RecordingUserInterface ui;
        EXPECT_EQ(&user_interface(), &ui);
        user_interface().message_box(L"a", kMsgOkOnly, L"T");
        user_interface().set_busy_pointer(true);
        user_interface().set_busy_pointer(false);
        user_interface().process_pending_events();
        ASSERT_EQ(ui.boxes().size(), 1u);
        EXPECT_EQ(ui.boxes()[0].title, L"T");
        EXPECT_EQ(ui.pointer_changes(), (std::vector<bool>{true, false}));
        EXPECT_EQ(ui.pending_events_calls(), 1);
    }
    EXPECT_EQ(&user_interface(), before);
}

TEST(UserInterfaceHook, ScriptedActionsRunOnceInOrder) {
    test::RecordingUserInterface ui;
    std::vector<std::wstring> seen;
    ui.on_next_box([&](const test::RecordedBox& box) { seen.push_back(L"1:" + box.prompt); });
    ui.on_next_box([&](const test::RecordedBox& box) {
        seen.push_back(L"2:" + box.prompt);
        user_interface().message_box(L"nested", 0, L"");  // a box shown from inside a box
    });
    int pending = 0;
    ui.on_next_pending_events([&] { ++pending; });
    for (const wchar_t* prompt : {L"a", L"b", L"c"}) user_interface().message_box(prompt, 0, L"");
    user_interface().process_pending_events();
    user_interface().process_pending_events();
    EXPECT_EQ(seen, (std::vector<std::wstring>{L"1:a", L"2:b"}));
    EXPECT_EQ(ui.prompts(), (std::vector<std::wstring>{L"a", L"b", L"nested", L"c"}));
    EXPECT_EQ(pending, 1);
    EXPECT_EQ(ui.pending_events_calls(), 2);
}

}  // namespace
}  // namespace corvel
