// What every window of the program shares: its font, its icon, and captions that are never cut.
#pragma once

#include <QFont>
#include <QIcon>

class QApplication;
class QWidget;

namespace corvel::ui {

// The one font of every window: MS Sans Serif 8.25 pt, or the nearest sans-serif font this
// system has.
QFont form_font(bool bold = false);

// The program's icon (the SVG drawn for it, built in as a Qt resource). Null pixmaps where the
// system has no SVG image plugin.
QIcon application_icon();

// The one font of every window (form_font) and the icon, application-wide: message boxes and any
// window that does not set them itself take them from here. Call once after the QApplication.
void apply_application_look(QApplication& app);

// Grows each label and push button of form whose caption does not fit with the fonts and the
// resolution this machine has, so that no caption is cut. Places and sizes stay as given where
// the text fits. A control grows to the right (and down where a line is too tall); the twins of a
// grown control (same left and width) grow with it, so that a column of captions stays even;
// controls that start right of its middle and share its rows move right by as much, each dragging
// its own column along, and the same downwards. The form grows by what moved past its edge,
// keeping its margins, and stays fixed-size when it was. Only ever grows; call it again after a
// caption changes.
void fit_texts(QWidget* form);

}  // namespace corvel::ui
