// The login window: a thin dialog over LoginSession (app/login.h).
#pragma once

#include <QDialog>

#include "app/login.h"
#include "diag/ui.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace corvel::ui {

// objectName "login"; children Label1, UID, Label2, PWD, ok, cancel. Exit, Esc and the close box
// all leave through reject(), which is Exit. Enter presses the button that has the focus, else OK,
// the default button. Any refusal that ends the program ends it from
// inside this window's handlers.
class LoginWindow final : public QDialog, public PointerWindow {
    Q_OBJECT

  public:
    explicit LoginWindow(QWidget* parent = nullptr);

    // The load step: centres the window on its screen and runs the session's load, which opens
    // the user files or ends the process.
    void load();
    LoginSession& session() { return session_; }

    void set_default_pointer() override;

  public slots:
    void reject() override;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

  private:
    void ok_pressed();
    // Blanks the characters of PWD where the box keeps them, then empties it.
    void wipe_password_box();

    LoginSession session_{3};
    QLabel* label1_;
    QLineEdit* uid_;
    QLabel* label2_;
    QLineEdit* pwd_;
    QPushButton* ok_;
    QPushButton* cancel_;
};

}  // namespace corvel::ui
