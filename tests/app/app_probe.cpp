// app_probe: the program's start-up (Main) in a process of its own, with a scripted front end in
// place of the windows, so that tests can watch every end path from outside: exit status, what
// was shown, the trace, the value store.
//
// The command line is the probe's arguments. Each login try is two lines of standard input, the
// user id and the password; the id is looked up as the window does when the user id box loses
// the focus, then OK is pressed. The end of input presses Exit. Every message box prints one
// line "box|style|title|prompt" on standard output. The selection window prints "selection"
// and the databases of file 26 (which Main must have opened for it); after Main returns the
// probe presses its Exit.
#include <cstdio>
#include <iostream>
#include <string>

#include "app/command_line.h"
#include "app/login.h"
#include "app/main_sequence.h"
#include "app/startup.h"
#include "app/state.h"
#include "codepage/cp1252.h"
#include "diag/general.h"
#include "diag/ui.h"
#include "io/dictionary/dictionary.h"
#include "io/field_access.h"
#include "io/file_table.h"
#include "io/record_ops.h"

namespace {

using namespace corvel;

class PrintingUserInterface final : public UserInterface {
  public:
    void message_box(const std::wstring& prompt, int style, const std::wstring& title) override {
        std::cout << "box|" << style << '|' << wide_to_utf8(title) << '|' << wide_to_utf8(prompt)
                  << std::endl;
    }
    void set_busy_pointer(bool /*busy*/) override {}
    void process_pending_events() override {}
};

class ScriptedFrontEnd final : public FrontEnd {
  public:
    void run_login() override {
        LoginSession session(3);
        session.load();
        std::string uid;
        std::string pwd;
        while (std::getline(std::cin, uid) && std::getline(std::cin, pwd)) {
            session.user_changed();
            session.lookup(utf8_to_wide(uid));
            const auto result = session.ok(utf8_to_wide(uid), utf8_to_wide(pwd));
            if (result == LoginSession::Result::LoggedIn) {
                std::cout << "logged in " << wide_to_utf8(LoginUserId) << std::endl;
                return;
            }
        }
        session.cancel();
        std::cout << "exit pressed" << std::endl;
    }

    void show_selection() override {
        std::cout << "selection" << std::endl;
        vb_io_set_field(db_name, std::wstring(10, L' '));
        vb_io_start(kDbFile, 0, 0, kStartFromKey);
        for (vb_io_next(kDbFile, 0); vb_io_erc == 0; vb_io_next(kDbFile, 0)) {
            std::cout << "db " << wide_to_utf8(get_text(db_name)) << std::endl;
        }
        vb_io_endstart(kDbFile);
    }
};

}  // namespace

int main(int argc, char** argv) {
    PrintingUserInterface ui;
    set_user_interface(&ui);
    set_command_line(join_arguments(argc, argv));
    ScriptedFrontEnd front_end;
    Main(front_end);
    std::cout << "main returned" << std::endl;
    corvel::shut_down_and_exit();
}
