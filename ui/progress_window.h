// frmProgress: the small window that names the database being fixed.
#pragma once

#include <QColor>
#include <QElapsedTimer>
#include <QFont>
#include <QObject>
#include <QPointer>
#include <atomic>
#include <cstdint>
#include <string>

#include "fix/convertdb.h"

class QLabel;
class QWidget;

namespace corvel::ui {

// The progress view of the selection window. The form is loaded on the first show_database
// after construction or unload and shown without taking the activation from the owner. It is a
// tool window owned by the owner: it stays above it, has no taskbar entry, asks for no minimize,
// maximize or close button, and keeps its size; attempts to close it are ignored, a minimize
// (with the owner, as some window managers do) is undone at once, and unload() deletes it.
// Placed a quarter of the owner's size below and right of the owner's top-left corner, then
// moved down past any enabled control of the owner it would cover (during a run that is Exit),
// and kept on the owner's screen. It is wide enough for the largest counts from the start.
//
// The three calls may come from any thread (a run works off the window thread): they are then
// handed to the window thread in order, counts at most one per repaint interval and never more
// than one waiting; the window thread's own loop paints them. On the window thread they act at
// once, counts repainted at most once per interval. No input event is handled here.
class ProgressWindow final : public QObject, public ProgressView {
  public:
    // owner: the selection window, parent of the form; it must outlive this object or the
    // form is deleted with it (then the next show_database loads a new one).
    explicit ProgressWindow(QWidget* owner);
    ~ProgressWindow() override;

    void show_database(const std::wstring& name) override;
    void show_count(long examined, long rewritten) override;
    void unload() override;

    // The form while it is loaded, else nullptr. Window thread only.
    QWidget* form() const { return form_; }

    // Least time between two repaints for show_count.
    static constexpr int kRepaintIntervalMs = 100;
    // Another interval (0: every count); for tests that need a paint point in a short walk.
    void set_repaint_interval(int ms) { repaint_interval_ms_ = ms; }

  private:
    bool on_window_thread() const;
    void show_database_now(const QString& name);
    void show_count_now(long examined, long rewritten);
    void unload_now();
    void load();
    void place();

    QPointer<QWidget> owner_;
    QPointer<QWidget> form_;
    QPointer<QLabel> name_;
    QPointer<QLabel> count_;
    QElapsedTimer since_paint_;
    std::atomic<int> repaint_interval_ms_{kRepaintIntervalMs};
    // Counts handed over from another thread: the latest pair, and whether a repaint of them is
    // already waiting on the window thread.
    std::atomic<long> latest_examined_{0};
    std::atomic<long> latest_rewritten_{0};
    std::atomic<bool> count_waiting_{false};
    // The caller's thread only: when counts were last handed over.
    QElapsedTimer since_handed_;
};

// The look the selection and progress windows share with the forms they were drawn as.
// A colour given as &H00BBGGRR&.
QColor vb_colour(uint32_t bgr);
void set_fore_colour(QWidget* widget, const QColor& colour);
// The contrast ratio of two colours (1 to 21), as the accessibility guidelines reckon it.
double contrast_ratio(const QColor& a, const QColor& b);
// wanted where it stands out at least 5:1 from background, else the nearest shade of it
// (towards white on a dark background, towards black on a light one) that does.
QColor readable_on(const QColor& wanted, const QColor& background);

// The text of a count line, and the largest one the form is sized for from the start.
QString count_text(long examined, long rewritten);
inline constexpr long kWidestCount = 999999999;

// Builds frmProgress (hidden, not placed) with its three labels: the form fixes its pale yellow
// background, so it fixes dark texts on it whatever the palette. For the view above and for
// pictures of the window.
QWidget* create_progress_form(QWidget* parent);

}  // namespace corvel::ui
