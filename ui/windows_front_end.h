// The windows of the Qt front end, as Main (app/main_sequence.h) asks for them.
#pragma once

#include "app/main_sequence.h"

namespace corvel::ui {

// Needs a QApplication. The selection window it shows deletes itself when closed.
class WindowsFrontEnd final : public FrontEnd {
  public:
    // The login window, modal (its own event loop); returns when it has closed.
    void run_login() override;
    // The selection window, built (its load step) and shown without waiting.
    void show_selection() override;
};

}  // namespace corvel::ui
