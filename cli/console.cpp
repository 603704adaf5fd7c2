#include "cli/console.h"

#include <cerrno>

#include "codepage/cp1252.h"
#include "diag/general.h"

namespace corvel::cli {

namespace {
int first_stdout_failure = 0;
}  // namespace

void note_standard_output(bool written) {
    if (!written && first_stdout_failure == 0) first_stdout_failure = errno != 0 ? errno : EIO;
}

void flush_standard_output() {
    errno = 0;
    note_standard_output(std::fflush(stdout) == 0 && std::ferror(stdout) == 0);
}

int standard_output_failure() {
    return first_stdout_failure;
}

ErrorStream::ErrorStream(std::FILE* stream, bool progress) : stream_(stream), progress_(progress) {}

void ErrorStream::write_line(std::string_view text) {
    // What went to standard output before comes before this, also when both go to one file.
    flush_standard_output();
    end_progress();
    std::fwrite(text.data(), 1, text.size(), stream_);
    std::fputc('\n', stream_);
    std::fflush(stream_);
}

void ErrorStream::draw_progress(std::string_view text) {
    if (!progress_) return;
    std::fputc('\r', stream_);
    std::fwrite(text.data(), 1, text.size(), stream_);
    std::fputs("\x1b[K", stream_);
    std::fflush(stream_);
    line_open_ = true;
}

void ErrorStream::end_progress() {
    if (!line_open_) return;
    std::fputc('\n', stream_);
    std::fflush(stream_);
    line_open_ = false;
}

void ErrorStream::clear_progress() {
    if (!line_open_) return;
    std::fputs("\r\x1b[K", stream_);
    std::fflush(stream_);
    line_open_ = false;
}

void ConsoleUserInterface::message_box(const std::wstring& prompt, int /*style*/,
                                       const std::wstring& /*title*/) {
    err_.write_line(wide_to_utf8(prompt));
}

ConsoleProgress::ConsoleProgress(ErrorStream& err, std::string rewritten_word)
    : err_(err), rewritten_word_(std::move(rewritten_word)) {}

void ConsoleProgress::show_database(const std::wstring& name) {
    // The line of the database before stays on the screen with its final counts.
    if (!databases_.empty()) draw();
    err_.end_progress();
    databases_.push_back(Database{name, 0, 0});
    draw();
}

void ConsoleProgress::show_count(long examined, long rewritten) {
    if (databases_.empty()) return;
    databases_.back().examined = examined;
    databases_.back().rewritten = rewritten;
    if (std::chrono::steady_clock::now() - last_draw_ >= kRedrawInterval) draw();
}

void ConsoleProgress::unload() {
    if (!databases_.empty()) draw();
    err_.end_progress();
}

const ConsoleProgress::Database* ConsoleProgress::find(const std::wstring& name) const {
    for (auto it = databases_.rbegin(); it != databases_.rend(); ++it) {
        if (it->name == name) return &*it;
    }
    return nullptr;
}

void ConsoleProgress::draw() {
    if (!err_.progress() || databases_.empty()) return;
    const Database& db = databases_.back();
    err_.draw_progress(wide_to_utf8(visible(trim_right(db.name))) + ": " +
                       std::to_string(db.examined) + " records examined, " +
                       std::to_string(db.rewritten) + " " + rewritten_word_);
    last_draw_ = std::chrono::steady_clock::now();
}

}  // namespace corvel::cli
