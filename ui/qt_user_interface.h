// The Qt implementation of the program's user interface hook (diag/ui.h).
#pragma once

#include "diag/ui.h"

namespace corvel::ui {

// Message boxes as QMessageBox (OK only, the icon of the style, the given title), the
// application-wide busy pointer as Qt's override cursor, pending events through
// QCoreApplication::processEvents. Needs a QApplication for its whole life. Not installed by
// itself: pass it to set_user_interface; the destructor uninstalls it when it is the one in use.
class QtUserInterface final : public UserInterface {
  public:
    QtUserInterface() = default;
    ~QtUserInterface() override;

    void message_box(const std::wstring& prompt, int style, const std::wstring& title) override;
    void set_busy_pointer(bool busy) override;
    void process_pending_events() override;

    bool busy() const { return busy_; }

  private:
    bool busy_ = false;
};

}  // namespace corvel::ui
