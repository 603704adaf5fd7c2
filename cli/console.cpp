#include "cli/console.h"

#include <algorithm>
#include <cerrno>
#include <cmath>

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

namespace {

// The database each thread works on, as an index into its progress's list.
struct CurrentDatabase {
    const ConsoleProgress* progress = nullptr;
    std::size_t index = 0;
};
thread_local CurrentDatabase current_database;

std::string minutes_seconds(long seconds) {
    char text[32];
    if (seconds >= 3600)
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", seconds / 3600, seconds / 60 % 60,
                      seconds % 60);
    else
        std::snprintf(text, sizeof text, "%ld:%02ld", seconds / 60, seconds % 60);
    return text;
}

}  // namespace

ConsoleProgress::ConsoleProgress(ErrorStream& err, std::string doing, std::string rewritten_word)
    : err_(err), doing_(std::move(doing)), rewritten_word_(std::move(rewritten_word)) {}

void ConsoleProgress::set_total(std::size_t databases) {
    const std::lock_guard lock(mutex_);
    total_ = databases;
}

ConsoleProgress::Database* ConsoleProgress::current() {
    if (current_database.progress != this || current_database.index >= databases_.size())
        return nullptr;
    return &databases_[current_database.index];
}

void ConsoleProgress::show_database(const std::wstring& name) {
    const std::lock_guard lock(mutex_);
    if (databases_.empty()) start_ = std::chrono::steady_clock::now();
    databases_.push_back(Database{name, 0, 0, false});
    current_database = CurrentDatabase{this, databases_.size() - 1};
    draw(false);
}

void ConsoleProgress::show_count(long examined, long rewritten) {
    const std::lock_guard lock(mutex_);
    Database* db = current();
    if (db == nullptr) return;
    db->examined = examined;
    db->rewritten = rewritten;
    draw(false);
}

void ConsoleProgress::end_database() {
    const std::lock_guard lock(mutex_);
    Database* db = current();
    if (db == nullptr) return;
    db->ended = true;
    current_database = CurrentDatabase{};
    draw(true);
}

void ConsoleProgress::unload() {
    const std::lock_guard lock(mutex_);
    err_.clear_progress();
}

const ConsoleProgress::Database* ConsoleProgress::find(const std::wstring& name) const {
    const std::lock_guard lock(mutex_);
    for (auto it = databases_.rbegin(); it != databases_.rend(); ++it) {
        if (it->name == name) return &*it;
    }
    return nullptr;
}

std::string ConsoleProgress::line(std::chrono::steady_clock::duration elapsed) const {
    long examined = 0;
    long rewritten = 0;
    long examined_in_ended = 0;
    std::size_t ended = 0;
    for (const Database& db : databases_) {
        examined += db.examined;
        rewritten += db.rewritten;
        if (db.ended) {
            ++ended;
            examined_in_ended += db.examined;
        }
    }
    const std::size_t total = std::max(total_, databases_.size());
    const double seconds = std::chrono::duration<double>(elapsed).count();
    std::string text = doing_ + ": " + std::to_string(ended) + "/" + std::to_string(total) +
                       " databases, " + std::to_string(examined) + " records examined, " +
                       std::to_string(rewritten) + " " + rewritten_word_;
    if (seconds < 0.5 || examined == 0) return text;
    const double rate = static_cast<double>(examined) / seconds;
    text += ", " + std::to_string(std::lround(rate)) + " records/s";
    // The databases still to come are taken to be as large as those that have ended.
    if (ended > 0 && total > ended) {
        const double expected = static_cast<double>(examined_in_ended) /
                                static_cast<double>(ended) * static_cast<double>(total);
        const double left = std::max(0.0, expected - static_cast<double>(examined)) / rate;
        text += ", " + minutes_seconds(std::lround(left)) + " left";
    }
    return text;
}

void ConsoleProgress::draw(bool always) {
    if (!err_.progress() || databases_.empty()) return;
    const auto now = std::chrono::steady_clock::now();
    if (!always && now - last_draw_ < kRedrawInterval) return;
    err_.draw_progress(line(now - start_));
    last_draw_ = now;
}

}  // namespace corvel::cli
