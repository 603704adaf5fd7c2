// The database selection window.
#pragma once

#include <QDialog>
#include <QPointer>
#include <atomic>
#include <functional>
#include <memory>

#include "fix/fix_run.h"

class QEvent;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QThread;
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
// A run works on a thread of its own, and every engine call of the run is made there: Start Fix
// returns at once, the window keeps handling input and painting, and the window thread makes no
// engine call until the run has ended (run_in_progress). Fixed lines are unticked as each
// database ends; the end message comes when the run's thread has finished.
//
// Exit (cmdExit, Esc, the close box): outside a run, or with an empty list, the terminate action
// (the orderly shutdown; it does not return in the program); during a run it asks the run to stop
// before its next database, and shows so at once: Exit reads kStoppingCaption and is disabled
// until the end message has been answered; the window stays. The database in hand is fixed to
// its end.
//
// Keys: Enter presses the button that has the focus; Start Fix, the default button, takes it
// while the focus is on no other button. Alt+S, Alt+X and Alt+L reach Start Fix, Exit and the log
// path. During a run everything but Exit is disabled; when a run or the empty-list message ends,
// the focus goes to Start Fix, or to Exit when that is the only enabled button.
//
// Ticking: the box, the space bar or a click on the name ticks or unticks a line; the list's
// context menu and Ctrl+A tick every line (or untick them all when all are ticked).
//
// Activation: each time the window becomes the program's active window (its first showing, or
// coming back from another, non-modal window of the program; not coming back from a modal box
// and not coming back from another program) the default log path goes into txtLogFile, and an
// empty list disables cmdStart and shows "All Dorvask 4.0 Databases have been converted to
// Dorvask 5.0" once.
class DBSelect final : public QDialog {
    Q_OBJECT

  public:
    // terminate_action replaces the orderly shutdown for tests; empty means
    // corvel::shut_down_and_exit.
    explicit DBSelect(std::function<void()> terminate_action = {}, QWidget* parent = nullptr);
    ~DBSelect() override;

    bool run_in_progress() const { return running_; }
    // The progress view the runs use.
    ProgressWindow& progress_window() { return *progress_; }
    // For tests: a second progress view that the run also calls, on the run's thread, right
    // after the window's own (it may hold the run there).
    void set_progress_tap(ProgressView* tap) { progress_tap_ = tap; }

    // The caption of Exit once it has been pressed during a run.
    static inline const QString kStoppingCaption = QStringLiteral("Stopping...");

  protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  public slots:
    // Esc and the close box come here.
    void reject() override;

  private:
    void build_form();
    void load();
    void activated();
    void start_fix();
    void run_ended();
    void exit_pressed();
    void tick_all();
    void focus_the_enabled_button();

    QLabel* Label1 = nullptr;
    QListWidget* DBList = nullptr;
    QPushButton* cmdStart = nullptr;
    QPushButton* cmdExit = nullptr;
    QLabel* Label3 = nullptr;
    QLineEdit* txtLogFile = nullptr;

    std::function<void()> terminate_action_;
    std::unique_ptr<ProgressWindow> progress_;
    ProgressView* progress_tap_ = nullptr;
    // Set by Exit on the window thread, read by the run on its own.
    std::atomic<bool> cancel_fix_ = false;
    bool running_ = false;
    QThread* run_thread_ = nullptr;
    // Written by the run's thread before it finishes; read here once it has.
    RunReport report_;
    std::size_t run_line_count_ = 0;
    // The line a press on the list landed on and its tick then: a click on the name ticks.
    QListWidgetItem* pressed_line_ = nullptr;
    int pressed_state_ = 0;
    bool activated_once_ = false;
    // The program's focus windows, latest and the one before, to tell where an activation came
    // from (a destroyed window reads as none).
    QPointer<QWindow> focus_latest_;
    QPointer<QWindow> focus_before_;
};

}  // namespace corvel::ui
