// The Qt implementation of the program's user interface hook (diag/ui.h).
#pragma once

#include <QString>
#include <memory>

#include "diag/ui.h"

class QFont;
class QMessageBox;
class QWidget;

namespace corvel::ui {

// The message box that message_box shows: OK only, the icon of the style, the given title (the
// application title when empty), the program's font and icon, and at least title_bar_width wide.
std::unique_ptr<QMessageBox> create_message_box(const std::wstring& prompt, int style,
                                                const std::wstring& title, QWidget* parent);
// Delivers every event pending now (the window system's included) and returns without waiting.
void deliver_pending_events();
// What a title bar needs to show title whole: its text in the bold of font, and room for the
// window manager's icon and buttons.
int title_bar_width(const QString& title, const QFont& font);

// Message boxes as create_message_box makes them, the
// application-wide busy pointer as Qt's override cursor, pending events through
// deliver_pending_events. Needs a QApplication for its whole life. Not installed by
// itself: pass it to set_user_interface; the destructor uninstalls it when it is the one in use.
// May be called from another thread (a run of the fix works off the window thread): a box and
// the pointer are then handled on the window thread, and the call returns when they have been
// (so the window thread must not wait for the caller meanwhile); pending events are then left
// to the window thread's own loop.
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
