// corvelmender: the Qt windows, or the console front end with --batch.
#include <QApplication>
#include <QScreen>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/command_line.h"
#include "app/exit_status.h"
#include "app/main_sequence.h"
#include "cli/batch.h"
#include "cli/batch_options.h"
#include "ui/application_look.h"
#include "ui/qt_user_interface.h"
#include "ui/windows_front_end.h"

namespace {

bool set_in_environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

// Qt's platform plugin aborts the process when it finds no display; tell the user instead.
bool display_available(int argc, char** argv) {
    if (set_in_environment("QT_QPA_PLATFORM") || set_in_environment("DISPLAY") ||
        set_in_environment("WAYLAND_DISPLAY"))
        return true;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg(argv[i]);
        if (arg == "-platform" || arg == "--platform") return true;
    }
    return false;
}

const char kNoDisplay[] =
    "corvelmender: no display to open the windows on (%s); use corvelmender --batch to fix "
    "databases from a console\n";

// Qt's own lines while the platform plugin starts; shown only if it starts.
std::string& held_back_messages() {
    static std::string held;
    return held;
}

[[noreturn]] void no_display(const char* why) {
    std::fprintf(stderr, kNoDisplay, why);
    corvel::end_at_once(corvel::kExitNoEngine);
}

// While the platform plugin starts: a display that is named but cannot be reached, or a platform
// that cannot start, ends Qt with a fatal message and an abort; end with the program's own line,
// alone, and its status instead. Qt's lines about the failure would only stand before it.
void platform_start_failed(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtFatalMsg) no_display("the display cannot be opened");
    held_back_messages() += message.toLocal8Bit().toStdString();
    held_back_messages() += '\n';
}

}  // namespace

int main(int argc, char** argv) {
    using namespace corvel;
    // The console front end also answers --help and --version, so that neither needs a display.
    bool batch = false;
    const char* batch_option = nullptr;  // the first option that only the batch knows
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg(argv[i]);
        if (arg == "--batch" || arg == "--help" || arg == "-h" || arg == "--version") {
            batch = true;
        } else if (batch_option == nullptr && cli::is_batch_only_option(arg)) {
            batch_option = argv[i];
        }
    }
    if (batch) return run_batch(argc, argv);
    if (batch_option != nullptr) {
        std::string text = "corvelmender: " + std::string(batch_option) +
                           " is an option of the batch front end; give --batch with it\n" +
                           cli::batch_usage_hint();
        std::fputs(text.c_str(), stderr);
        return kExitUsage;
    }
    if (!display_available(argc, argv)) {
        std::fprintf(stderr, kNoDisplay, "DISPLAY is not set");
        return kExitNoEngine;
    }
    // Taken before Qt removes its own options from the arguments.
    set_command_line(join_arguments(argc, argv));
    const QtMessageHandler previous_handler = qInstallMessageHandler(platform_start_failed);
    QApplication app(argc, argv);
    // A platform that started without a screen (the framebuffer one without a framebuffer) has
    // nothing to show the windows on; the first window would abort.
    if (QGuiApplication::primaryScreen() == nullptr) no_display("the platform has no screen");
    qInstallMessageHandler(previous_handler);
    std::fputs(held_back_messages().c_str(), stderr);
    held_back_messages().clear();
    ui::apply_application_look(app);
    ui::QtUserInterface qt_ui;
    set_user_interface(&qt_ui);
    ui::WindowsFrontEnd front_end;
    Main(front_end);
    return app.exec();
}
