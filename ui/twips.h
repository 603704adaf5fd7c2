// Window geometry is given in twips (1440 to the inch); Qt places widgets in device-independent
// pixels. The conversion goes through the screen's logical DPI.
#pragma once

#include <QRect>
#include <QSize>

class QWidget;

namespace corvel::ui {

// Pixels for a length in twips on the screen of widget (the primary screen when null).
int twips_to_pixels(int twips, const QWidget* widget = nullptr);
// Places a child at (left, top) with (width x height), all in twips.
void place_twips(QWidget* child, int left, int top, int width, int height);
QSize size_twips(int width, int height, const QWidget* widget = nullptr);

}  // namespace corvel::ui
