// A stand-in for the selection window until the real one lands: a window named DBSelect whose
// Exit button shuts the program down, so that the whole start-up can run.
#include <QPushButton>
#include <QWidget>

#include "app/startup.h"
#include "ui/dbselect_window.h"
#include "ui/twips.h"

namespace corvel::ui {

QWidget* create_selection_window() {
    auto* window = new QWidget(nullptr, Qt::Window | Qt::MSWindowsFixedSizeDialogHint);
    window->setObjectName(QStringLiteral("DBSelect"));
    window->setWindowTitle(QStringLiteral("Corvel Mender"));
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setFixedSize(size_twips(6075, 4365, window));
    auto* exit = new QPushButton(QStringLiteral("Exit"), window);
    exit->setObjectName(QStringLiteral("cmdExit"));
    place_twips(exit, 4560, 600, 1335, 375);
    QObject::connect(exit, &QPushButton::clicked, [] { corvel::terminate(); });
    return window;
}

}  // namespace corvel::ui
