#include "tests/support/recording_ui.h"

namespace corvel::test {

RecordingUserInterface::RecordingUserInterface() {
    set_user_interface(this);
}

RecordingUserInterface::~RecordingUserInterface() {
    set_user_interface(nullptr);
}

void RecordingUserInterface::message_box(const std::wstring& prompt, int style,
                                         const std::wstring& title) {
    boxes_.push_back(RecordedBox{prompt, style, title});
    if (box_actions_.empty()) return;
    auto action = std::move(box_actions_.front());
    box_actions_.pop_front();
    const RecordedBox box = boxes_.back();  // the action may show further boxes
    action(box);
}

void RecordingUserInterface::set_busy_pointer(bool busy) {
    pointer_changes_.push_back(busy);
}

void RecordingUserInterface::process_pending_events() {
    ++pending_events_calls_;
    if (pending_actions_.empty()) return;
    auto action = std::move(pending_actions_.front());
    pending_actions_.pop_front();
    action();
}

void RecordingUserInterface::on_next_box(std::function<void(const RecordedBox&)> action) {
    box_actions_.push_back(std::move(action));
}

void RecordingUserInterface::on_next_pending_events(std::function<void()> action) {
    pending_actions_.push_back(std::move(action));
}

std::vector<std::wstring> RecordingUserInterface::prompts() const {
    std::vector<std::wstring> result;
    for (const auto& box : boxes_) result.push_back(box.prompt);
    return result;
}

void RecordingUserInterface::clear() {
    boxes_.clear();
    pointer_changes_.clear();
    pending_events_calls_ = 0;
    box_actions_.clear();
    pending_actions_.clear();
}

}  // namespace corvel::test
