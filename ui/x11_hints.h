// What the window manager is told about a window beyond what Qt's window flags can say.
#pragma once

class QWidget;

namespace corvel::ui {

// For a small window that belongs to another (the progress window): no taskbar or pager entry of
// its own, and of the window manager's functions only moving it, so that it offers no minimize,
// maximize, resize or close (a minimized owned window would take its owner with it). Creates
// the native window if needed; call before it is first shown. Does nothing off X11.
void keep_out_of_taskbar_and_move_only(QWidget* window);

}  // namespace corvel::ui
