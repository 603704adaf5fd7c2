// Standard error as the batch front end uses it: message boxes, notes and a progress line.
#pragma once

#include <chrono>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "diag/ui.h"
#include "fix/convertdb.h"

namespace corvel::cli {

// One stream shared by messages and the progress line, so that a message never lands in the
// middle of a progress line. Not copyable; does not own the FILE.
// Standard output, checked: each call below records the reason (an errno value) of the first
// write or flush of it that failed, for the run's end to report.
// Records a failure when written is false, with errno as the write left it.
void note_standard_output(bool written);
// Flushes standard output (and records a failure).
void flush_standard_output();
// The reason of the first failure, 0 while none.
int standard_output_failure();

class ErrorStream {
  public:
    // progress: whether progress lines are drawn (the batch passes "stream is a terminal").
    ErrorStream(std::FILE* stream, bool progress);
    ErrorStream(const ErrorStream&) = delete;
    ErrorStream& operator=(const ErrorStream&) = delete;

    // Ends an open progress line, then writes text (UTF-8) and a line end.
    void write_line(std::string_view text);
    // Redraws the progress line in place (carriage return, text, rest of the line cleared);
    // nothing when progress lines are off.
    void draw_progress(std::string_view text);
    // Ends an open progress line with a line end.
    void end_progress();
    // Blanks an open progress line and puts the cursor at its start, for a line of standard
    // output on the same terminal; the next draw_progress draws it again.
    void clear_progress();
    bool progress() const { return progress_; }

  private:
    std::FILE* stream_;
    bool progress_;
    bool line_open_ = false;
};

// The message boxes of the program as lines on standard error: the prompt as it stands (titles
// and icons are left out), and the program goes on as if OK had been pressed. The pointer and
// the pending events mean nothing here.
class ConsoleUserInterface final : public UserInterface {
  public:
    explicit ConsoleUserInterface(ErrorStream& err) : err_(err) {}
    void message_box(const std::wstring& prompt, int style, const std::wstring& title) override;
    void set_busy_pointer(bool /*busy*/) override {}
    void process_pending_events() override {}

  private:
    ErrorStream& err_;
};

// What convertdb reports while it walks, kept per database for the summary. On a terminal one
// line, redrawn in place at most every kRedrawInterval and blanked at the end, tells the whole
// run: "Fixing: D/T databases, N records examined, M rewritten, R records/s, m:ss left".
// Databases may be fixed on several threads at once: a count is the database's that was shown
// last on the calling thread.
class ConsoleProgress final : public ProgressView {
  public:
    struct Database {
        std::wstring name;
        long examined = 0;
        long rewritten = 0;
        bool ended = false;
    };

    // doing: "Fixing" or "Checking"; rewritten_word: "rewritten" for a fix, "to rewrite" for a
    // dry run.
    ConsoleProgress(ErrorStream& err, std::string doing, std::string rewritten_word);

    // The number of databases the run will take on, for the line's "D/T databases".
    void set_total(std::size_t databases);
    void show_database(const std::wstring& name) override;
    void show_count(long examined, long rewritten) override;
    void end_database() override;
    void unload() override;

    // Every database shown so far, in the order they were started. Not while a run works.
    const std::deque<Database>& databases() const { return databases_; }
    // The entry of the database with this name (as passed to show_database), or nullptr.
    const Database* find(const std::wstring& name) const;
    // The line as it would be drawn now, after `elapsed` of the run.
    std::string line(std::chrono::steady_clock::duration elapsed) const;

    static constexpr std::chrono::milliseconds kRedrawInterval{250};

  private:
    Database* current();
    void draw(bool always);

    ErrorStream& err_;
    std::string doing_;
    std::string rewritten_word_;
    mutable std::mutex mutex_;
    std::deque<Database> databases_;
    std::size_t total_ = 0;
    std::chrono::steady_clock::time_point start_{};
    std::chrono::steady_clock::time_point last_draw_{};
};

}  // namespace corvel::cli
