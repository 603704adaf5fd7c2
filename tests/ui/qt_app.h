// The one QApplication of a GUI test program, made on first use on the offscreen platform
// (ctest sets QT_QPA_PLATFORM=offscreen; a direct run gets it here).
#pragma once

#include <QApplication>
#include <cstdlib>

namespace corvel::test {

inline QApplication& qt_app() {
    static int argc = 1;
    static char name[] = "corvel-ui-test";
    static char* argv[] = {name, nullptr};
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

}  // namespace corvel::test
