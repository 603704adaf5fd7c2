#include "ui/login_window.h"

#include <string.h>

#include <QEvent>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPalette>
#include <QPushButton>
#include <QScreen>

#include "app/secrets.h"
#include "diag/general.h"
#include "ui/application_look.h"
#include "ui/progress_window.h"
#include "ui/twips.h"

namespace corvel::ui {
namespace {

QLabel* make_label(QWidget* parent, const char* name, const char* caption) {
    auto* label = new QLabel(QString::fromLatin1(caption), parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setAlignment(Qt::AlignRight | Qt::AlignTop);
    return label;
}

QLineEdit* make_text_box(QWidget* parent, const char* name, int max_length) {
    auto* box = new QLineEdit(parent);
    box->setObjectName(QString::fromLatin1(name));
    box->setMaxLength(max_length);
    return box;
}

QPushButton* make_button(QWidget* parent, const char* name, const char* caption) {
    auto* button = new QPushButton(QString::fromLatin1(caption), parent);
    button->setObjectName(QString::fromLatin1(name));
    return button;
}

}  // namespace

LoginWindow::LoginWindow(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint) {
    setObjectName(QStringLiteral("login"));
    setWindowTitle(QStringLiteral("Corvel Mender"));
    // The form fixes its grey, so it fixes the dark text of its labels on it too: a dark theme's
    // light text would not read there. Fields and buttons keep the palette's own pairs.
    QPalette grey = palette();
    grey.setColor(QPalette::Window, QColor(0xC0, 0xC0, 0xC0));
    grey.setColor(QPalette::Active, QPalette::WindowText, Qt::black);
    grey.setColor(QPalette::Inactive, QPalette::WindowText, Qt::black);
    grey.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x40, 0x40, 0x40));
    setPalette(grey);
    setAutoFillBackground(true);
    setFont(form_font());
    setFixedSize(size_twips(6495, 1290, this));

    label1_ = make_label(this, "Label1", "User Id");
    uid_ = make_text_box(this, "UID", 30);
    label2_ = make_label(this, "Label2", "Password");
    pwd_ = make_text_box(this, "PWD", 10);
    pwd_->setEchoMode(QLineEdit::Password);
    pwd_->setStyleSheet(QStringLiteral("lineedit-password-character: 42;"));
    ok_ = make_button(this, "ok", "&OK");
    ok_->setDefault(true);
    cancel_ = make_button(this, "cancel", "E&xit");

    place_twips(label1_, 240, 240, 1095, 315);
    place_twips(uid_, 1500, 180, 3315, 315);
    place_twips(label2_, 240, 780, 1095, 315);
    place_twips(pwd_, 1500, 720, 1512, 315);
    place_twips(ok_, 5040, 180, 1155, 315);
    place_twips(cancel_, 5040, 600, 1155, 315);
    fit_texts(this);

    label1_->setBuddy(uid_);
    label2_->setBuddy(pwd_);
    uid_->setAccessibleName(QStringLiteral("User Id"));
    uid_->setAccessibleDescription(QStringLiteral("Your Dorvask user id"));
    pwd_->setAccessibleName(QStringLiteral("Password"));
    pwd_->setAccessibleDescription(QStringLiteral("Your Dorvask password"));
    ok_->setAccessibleName(QStringLiteral("OK"));
    ok_->setAccessibleDescription(QStringLiteral("Logs in with this user id and password"));
    cancel_->setAccessibleName(QStringLiteral("Exit"));
    cancel_->setAccessibleDescription(QStringLiteral("Ends the program without logging in"));

    uid_->installEventFilter(this);
    connect(uid_, &QLineEdit::textChanged, this, [this] { session_.user_changed(); });
    connect(ok_, &QPushButton::clicked, this, &LoginWindow::ok_pressed);
    connect(cancel_, &QPushButton::clicked, this, &LoginWindow::reject);
}

void LoginWindow::load() {
    const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (screen != nullptr) {
        const QRect area = screen->geometry();
        move(area.x() + (area.width() - width()) / 2, area.y() + (area.height() - height()) / 2);
    }
    session_.load(this);
}

void LoginWindow::set_default_pointer() {
    unsetCursor();
}

void LoginWindow::reject() {
    repaint();
    session_.cancel();
    QDialog::reject();
}

bool LoginWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == uid_ && event->type() == QEvent::FocusOut) {
        // Only a move of the focus inside this window counts, not another window coming up.
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason) {
            session_.lookup(uid_->text().toStdWString());
        }
    }
    return QDialog::eventFilter(watched, event);
}

void LoginWindow::mousePressEvent(QMouseEvent* event) {
    const Qt::KeyboardModifiers keys =
        event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
    if (event->button() == Qt::RightButton && keys == Qt::ControlModifier) {
        MsgBox(L"Form name: LOGIN");
    }
    QDialog::mousePressEvent(event);
}

void LoginWindow::ok_pressed() {
    std::wstring password = pwd_->text().toStdWString();
    const LoginSession::Result result = session_.ok(uid_->text().toStdWString(), password);
    wipe_secret(password);
    switch (result) {
        case LoginSession::Result::LoggedIn:
            wipe_password_box();
            secrets_wiped();
            accept();
            break;
        case LoginSession::Result::WrongUserId:
            uid_->setFocus();
            break;
        case LoginSession::Result::WrongPassword:
            wipe_password_box();
            pwd_->setFocus();
            break;
    }
}

void LoginWindow::wipe_password_box() {
    // text() shares the box's own buffer (Qt's implicit sharing): overwriting it through the
    // shared copy blanks the characters the box holds, which clear() alone would only let go.
    const QString shared = pwd_->text();
    if (!shared.isEmpty()) {
        ::explicit_bzero(const_cast<QChar*>(shared.constData()),
                         static_cast<std::size_t>(shared.size()) * sizeof(QChar));
    }
    pwd_->clear();
}

}  // namespace corvel::ui
