// whole_program_driver: the program as main.cpp builds it (QApplication, the Qt user interface,
// the windows front end, Main, the event loop), with a robot that uses the windows as a user
// would, for whole_program_test.
//
// Standard input gives the robot its part: the user id, the password, the names of the databases
// to tick (separated by blanks) and the log path, one line each. The robot logs in, prints
// "db NAME" for each line of the selection list, ticks the named databases, puts the log path
// into txtLogFile, presses Start Fix, prints "ticked NAME" for each line still ticked after the
// run, then presses Exit. Every message box prints "box|icon|title|text" and is answered with OK.
#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/main_sequence.h"
#include "ui/application_look.h"
#include "ui/qt_user_interface.h"
#include "ui/windows_front_end.h"

namespace {

struct Script {
    std::string user, password, log_path;
    std::vector<std::string> tick;
};

QWidget* visible_window(const char* name) {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == name && widget->isVisible()) return widget;
    }
    return nullptr;
}

class Robot final : public QObject {
  public:
    explicit Robot(Script script) : script_(std::move(script)) {
        connect(&timer_, &QTimer::timeout, this, &Robot::step);
        timer_.start(20);
    }

  private:
    // A timer does not fire again while its own handler runs, and a press may open a modal loop
    // (the login, a message box): the presses run from a queued call, so that the timer goes on
    // answering boxes inside those loops.
    void step() {
        answer_boxes();
        if (busy_) return;
        busy_ = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (stage_ == 0) {
                    log_in();
                } else if (stage_ == 1) {
                    run_fix();
                } else if (stage_ == 2) {
                    leave();
                }
                busy_ = false;
            },
            Qt::QueuedConnection);
    }

    void answer_boxes() {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(widget);
            if (box == nullptr || !box->isVisible()) continue;
            std::cout << "box|" << box->icon() << '|' << box->windowTitle().toStdString() << '|'
                      << box->text().toStdString() << std::endl;
            ++boxes_answered_;
            box->button(QMessageBox::Ok)->click();
        }
    }

    void log_in() {
        QWidget* login = visible_window("login");
        if (login == nullptr || !login->isActiveWindow()) return;
        auto* uid = login->findChild<QLineEdit*>("UID");
        auto* pwd = login->findChild<QLineEdit*>("PWD");
        uid->setFocus();
        QTest::keyClicks(uid, QString::fromStdString(script_.user));
        pwd->setFocus();
        QTest::keyClicks(pwd, QString::fromStdString(script_.password));
        stage_ = 1;
        QTest::mouseClick(login->findChild<QPushButton*>("ok"), Qt::LeftButton);
    }

    void run_fix() {
        QWidget* select = visible_window("DBSelect");
        if (select == nullptr || !select->isActiveWindow()) return;
        auto* list = select->findChild<QListWidget*>("DBList");
        for (int i = 0; i < list->count(); ++i) {
            const std::string name = list->item(i)->text().toStdString();
            std::cout << "db " << name << std::endl;
            for (const std::string& wanted : script_.tick) {
                if (wanted != name) continue;
                list->setCurrentRow(i);
                QTest::keyClick(list, Qt::Key_Space);
            }
        }
        auto* log = select->findChild<QLineEdit*>("txtLogFile");
        log->selectAll();
        QTest::keyClicks(log, QString::fromStdString(script_.log_path));
        stage_ = 2;
        boxes_answered_ = 0;
        QTest::mouseClick(select->findChild<QPushButton*>("cmdStart"), Qt::LeftButton);
    }

    void leave() {
        QWidget* select = visible_window("DBSelect");
        if (select == nullptr) return;
        // The run works on a thread of its own: leave once it has ended and its box is answered.
        if (!select->findChild<QPushButton*>("cmdStart")->isEnabled() || boxes_answered_ == 0)
            return;
        auto* list = select->findChild<QListWidget*>("DBList");
        for (int i = 0; i < list->count(); ++i) {
            if (list->item(i)->checkState() == Qt::Checked)
                std::cout << "ticked " << list->item(i)->text().toStdString() << std::endl;
        }
        std::cout << "exit" << std::endl;
        stage_ = 3;
        QTest::mouseClick(select->findChild<QPushButton*>("cmdExit"), Qt::LeftButton);
        std::cout << "exit returned" << std::endl;  // terminate never returns
    }

    Script script_;
    QTimer timer_;
    int stage_ = 0;
    bool busy_ = false;
    int boxes_answered_ = 0;
};

Script read_script() {
    Script script;
    std::getline(std::cin, script.user);
    std::getline(std::cin, script.password);
    std::string line;
    std::getline(std::cin, line);
    std::istringstream names(line);
    for (std::string name; names >> name;) script.tick.push_back(name);
    std::getline(std::cin, script.log_path);
    return script;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace corvel;
    set_command_line(join_arguments(argc, argv));
    QApplication app(argc, argv);
    ui::apply_application_look(app);
    ui::QtUserInterface qt_ui;
    set_user_interface(&qt_ui);
    Robot robot(read_script());
    ui::WindowsFrontEnd front_end;
    Main(front_end);
    return app.exec();
}
