// A user interface for tests: records every message box, pointer change and pending-events call,
// never blocks, and runs scripted actions when the next box appears or the next pending events
// are delivered (as a user would click Exit while a run lets events through).
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "diag/ui.h"

namespace corvel::test {

struct RecordedBox {
    std::wstring prompt;
    int style = 0;
    std::wstring title;
};

class RecordingUserInterface final : public UserInterface {
  public:
    // Installs itself as the program's user interface; the destructor puts the default back.
    RecordingUserInterface();
    ~RecordingUserInterface() override;

    void message_box(const std::wstring& prompt, int style, const std::wstring& title) override;
    void set_busy_pointer(bool busy) override;
    void process_pending_events() override;

    // Actions run once each, in the order given: the next box runs the first box action (after
    // the box has been recorded), and so on.
    void on_next_box(std::function<void(const RecordedBox&)> action);
    void on_next_pending_events(std::function<void()> action);

    const std::vector<RecordedBox>& boxes() const { return boxes_; }
    std::vector<std::wstring> prompts() const;
    const std::vector<bool>& pointer_changes() const { return pointer_changes_; }  // true = busy
    int pending_events_calls() const { return pending_events_calls_; }
    void clear();

  private:
    std::vector<RecordedBox> boxes_;
    std::vector<bool> pointer_changes_;
    int pending_events_calls_ = 0;
    std::deque<std::function<void(const RecordedBox&)>> box_actions_;
    std::deque<std::function<void()>> pending_actions_;
};

// A window whose own pointer tests can watch.
class RecordingPointerWindow final : public PointerWindow {
  public:
    void set_default_pointer() override { ++default_pointer_calls; }
    int default_pointer_calls = 0;
};

}  // namespace corvel::test
