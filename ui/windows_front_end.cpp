#include "ui/windows_front_end.h"

#include <QWidget>

#include "ui/dbselect_window.h"
#include "ui/login_window.h"

namespace corvel::ui {

void WindowsFrontEnd::run_login() {
    LoginWindow login;
    login.load();
    login.exec();
}

void WindowsFrontEnd::show_selection() {
    QWidget* selection = create_selection_window();
    selection->show();
}

}  // namespace corvel::ui
