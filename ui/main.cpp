// corvelmender: the Qt windows, or the console front end with --batch.
#include <QApplication>
#include <cstdio>
#include <string_view>

#include "app/command_line.h"
#include "app/exit_status.h"
#include "app/main_sequence.h"
#include "ui/qt_user_interface.h"
#include "ui/windows_front_end.h"

// CORVEL_WITH_BATCH comes from the build once the console front end is built with the program.
#if defined(CORVEL_WITH_BATCH) && __has_include("cli/batch.h")
#include "cli/batch.h"
#define CORVEL_HAS_BATCH 1
#endif

int main(int argc, char** argv) {
    using namespace corvel;
    // The console front end also answers --help and --version, so that neither needs a display.
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg(argv[i]);
        if (arg != "--batch" && arg != "--help" && arg != "--version") continue;
#ifdef CORVEL_HAS_BATCH
        return run_batch(argc, argv);
#else
        std::fputs("corvelmender: this build has no batch front end\n", stderr);
        return kExitUsage;
#endif
    }
    // Taken before Qt removes its own options from the arguments.
    set_command_line(join_arguments(argc, argv));
    QApplication app(argc, argv);
    ui::QtUserInterface qt_ui;
    set_user_interface(&qt_ui);
    ui::WindowsFrontEnd front_end;
    Main(front_end);
    return app.exec();
}
