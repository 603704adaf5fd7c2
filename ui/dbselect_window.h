// The database selection window.
#pragma once

#include <QDialog>
#include <QPointer>
#include <functional>
#include <memory>

class QEvent;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QWindow;

namespace corvel::ui {

class ProgressWindow;

// Creates and returns the selection window, not yet shown; its load step (building the list of
// databases) runs here, while file 26 of the standard database is open. The window deletes
// itself when it is closed.
QWidget* create_selection_window();

// DBSelect. A thin window over fix/fix_run.h: the list is built by build_database_list, a run is
// run_fix with the window's list and log path, the messages come from there. After each run the
// process's exit status (app/exit_status.h) says whether every ticked database was fixed.
//
// Exit (cmdExit, Esc, the close box): outside a run, or with an empty list, the terminate action
// (the orderly shutdown; it does not return in the program); during a run it asks the run to stop
// before its next database, shows kStoppingCaption until the end message has been answered, and
// the window stays.
//
// Keys: Enter presses the button that has the focus; Start Fix, the default button, takes it
// while the focus is on no other button. During a run the list and Start Fix are disabled (the
// run lets events through between databases, and only Exit may act then); when it ends the focus
// goes back to Start Fix.
//
// Activation: each time the window becomes the program's active window (its first showing, or
// coming back from another, non-modal window of the program; not coming back from a modal box
// and not coming back from another program) the default log path goes into txtLogFile, and an
// empty list disables cmdStart and shows "All Dorvask 4.0 Databases have been converted to
// Dorvask 5.0" once.
class DBSelect final : public QDialog {
    Q_OBJECT

  public:
    // terminate_action replaces the orderly shutdown for tests; empty means corvel::terminate.
    explicit DBSelect(std::function<void()> terminate_action = {}, QWidget* parent = nullptr);
    ~DBSelect() override;

    bool run_in_progress() const { return running_; }
    // The progress view the runs use.
    ProgressWindow& progress_window() { return *progress_; }

    // The caption of Exit once it has been pressed during a run.
    static inline const QString kStoppingCaption = QStringLiteral("Stopping...");

  protected:
    bool event(QEvent* event) override;

  public slots:
    // Esc and the close box come here.
    void reject() override;

  private:
    void build_form();
    void load();
    void activated();
    void start_fix();
    void exit_pressed();

    QLabel* Label1 = nullptr;
    QListWidget* DBList = nullptr;
    QPushButton* cmdStart = nullptr;
    QPushButton* cmdExit = nullptr;
    QLabel* Label3 = nullptr;
    QLineEdit* txtLogFile = nullptr;

    std::function<void()> terminate_action_;
    std::unique_ptr<ProgressWindow> progress_;
    bool cancel_fix_ = false;
    bool running_ = false;
    bool activated_once_ = false;
    // The program's focus windows, latest and the one before, to tell where an activation came
    // from (a destroyed window reads as none).
    QPointer<QWindow> focus_latest_;
    QPointer<QWindow> focus_before_;
};

}  // namespace corvel::ui
