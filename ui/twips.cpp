#include "ui/twips.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <cmath>

namespace corvel::ui {

int twips_to_pixels(int twips, const QWidget* widget) {
    const QScreen* screen =
        widget && widget->screen() ? widget->screen() : QGuiApplication::primaryScreen();
    const double dpi = screen ? screen->logicalDotsPerInchX() : 96.0;
    return static_cast<int>(std::lround(twips * dpi / 1440.0));
}

void place_twips(QWidget* child, int left, int top, int width, int height) {
    child->setGeometry(twips_to_pixels(left, child), twips_to_pixels(top, child),
                       twips_to_pixels(width, child), twips_to_pixels(height, child));
}

QSize size_twips(int width, int height, const QWidget* widget) {
    return {twips_to_pixels(width, widget), twips_to_pixels(height, widget)};
}

}  // namespace corvel::ui
