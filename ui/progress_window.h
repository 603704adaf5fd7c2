// frmProgress: the small window that names the database being fixed.
#pragma once

#include <QColor>
#include <QElapsedTimer>
#include <QFont>
#include <QPointer>
#include <cstdint>
#include <string>

#include "fix/convertdb.h"

class QLabel;
class QWidget;

namespace corvel::ui {

// The progress view of the selection window. The form is loaded on the first show_database
// after construction or unload, placed a quarter of the owner's size below and right of the
// owner's top-left corner, and shown without taking the activation from the owner; it is a tool
// window owned by the owner, so it stays above it. It has no close button and ignores attempts
// to close it; unload() deletes it. No input event is handled here: showing a form waits for the
// window system to expose it (window-system events only, at most kExposeWaitMs), and each count
// shown (at most one per repaint interval) lets every pending event but the user's input through,
// so that all the program's windows stay painted during a walk. Labels grow to fit their texts.
class ProgressWindow final : public ProgressView {
  public:
    // owner: the selection window, parent of the form; it must outlive this object or the
    // form is deleted with it (then the next show_database loads a new one).
    explicit ProgressWindow(QWidget* owner);
    ~ProgressWindow() override;

    void show_database(const std::wstring& name) override;
    void show_count(long examined, long rewritten) override;
    void unload() override;

    // The form while it is loaded, else nullptr.
    QWidget* form() const { return form_; }

    // Least time between two repaints for show_count.
    static constexpr int kRepaintIntervalMs = 250;
    // Another interval (0: every count); for tests that need a paint point in a short walk.
    void set_repaint_interval(int ms) { repaint_interval_ms_ = ms; }
    // Longest wait for the window system to expose a form just shown.
    static constexpr int kExposeWaitMs = 500;

  private:
    void load();
    void wait_until_exposed();

    QPointer<QWidget> owner_;
    QPointer<QWidget> form_;
    QPointer<QLabel> name_;
    QPointer<QLabel> count_;
    QElapsedTimer since_paint_;
    int repaint_interval_ms_ = kRepaintIntervalMs;
};

// The look the selection and progress windows share with the forms they were drawn as.
// A colour given as &H00BBGGRR&.
QColor vb_colour(uint32_t bgr);
// MS Sans Serif 8.25 pt, or the nearest sans-serif font this system has.
QFont form_font(bool bold = false);
void set_fore_colour(QWidget* widget, const QColor& colour);

// Builds frmProgress (hidden, not placed) with its three labels. For the view above and for
// pictures of the window.
QWidget* create_progress_form(QWidget* parent);

}  // namespace corvel::ui
