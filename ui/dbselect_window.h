// The database selection window.
#pragma once

class QWidget;

namespace corvel::ui {

// Creates and returns the selection window, not yet shown; its load step (building the list of
// databases) runs here, while file 26 of the standard database is open. The window deletes
// itself when it is closed.
QWidget* create_selection_window();

}  // namespace corvel::ui
