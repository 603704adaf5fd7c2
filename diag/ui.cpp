#include "diag/ui.h"

#include <cstdio>

#include "codepage/cp1252.h"

namespace corvel {
namespace {

// Before a front end is installed nobody can answer a box, so its text goes to standard error
// and the program carries on as if OK had been pressed.
class ConsoleUserInterface final : public UserInterface {
  public:
    void message_box(const std::wstring& prompt, int /*style*/,
                     const std::wstring& /*title*/) override {
        const std::string line = wide_to_utf8(prompt) + "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
    }
    void set_busy_pointer(bool /*busy*/) override {}
    void process_pending_events() override {}
};

ConsoleUserInterface& console_user_interface() {
    static ConsoleUserInterface instance;
    return instance;
}

UserInterface* installed = nullptr;

}  // namespace

void set_user_interface(UserInterface* ui) {
    installed = ui;
}

UserInterface& user_interface() {
    return installed != nullptr ? *installed : console_user_interface();
}

}  // namespace corvel
