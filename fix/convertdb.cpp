#include "fix/convertdb.h"

#include <algorithm>
#include <array>
#include <ctime>
#include <cwchar>
#include <deque>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "app/state.h"
#include "diag/general.h"
#include "fix/fix_log.h"
#include "io/dictionary/dictionary.h"
#include "io/field_access.h"
#include "io/file_table.h"
#include "io/record_ops.h"

namespace corvel {
namespace {

class Writer {
  public:
    explicit Writer(FixLog* log) : log_(log) {}
    void line(const std::wstring& text) {
        if (log_ == nullptr) return;
        if (batching_)
            append_log_line(batch_, text);
        else
            log_->write_line(text);
    }
    // The lines from here to flush() go into the log together, with one write: a group's
    // thousand lines cost one system call, not a thousand.
    void batch() { batching_ = true; }
    bool batching() const { return batching_; }
    // The length of the batch so far, as the log holds it: where its next line begins.
    std::size_t batched() const { return batch_.size(); }
    // Writes the lines since batch(); the length of the leading ones that are in the log (all,
    // unless the log failed).
    std::size_t flush() {
        batching_ = false;
        if (batch_.empty()) return 0;
        const std::size_t kept = log_->write_lines(batch_);
        batch_.clear();
        return kept;
    }
    // The end of a database: its lines go to the disk.
    void sync() {
        if (log_ != nullptr) log_->sync();
    }
    bool failed() const { return log_ != nullptr && log_->failed(); }

  private:
    FixLog* log_;
    bool batching_ = false;
    std::string batch_;  // the lines since batch(), as the log holds them
};

std::wstring error_text(int16_t code) {
    return L": error " + std::to_wstring(code);
}

// Reads the field's value as a text into value, into the text it already holds where it holds
// one: the walk reads the same fields record after record and keeps their storage.
void read_text(const FieldInfo& info, FieldValue& value) {
    if (auto* text = std::get_if<std::wstring>(&value))
        text->clear();
    else
        value = Empty{};
    vb_io_get_field(info, value);
    if (!std::holds_alternative<std::wstring>(value)) value = text_form(value);
}

// The nine fields a qualifying record keeps, in the order they are written back.
enum Kept {
    kKind,
    kCode,
    kDescription,
    kSource,
    kSentence,
    kCustody,
    kRemarks,
    kCalcType,
    kSecurity,
    kKeptCount
};
const FieldInfo* const kKeptInfos[kKeptCount] = {&code_kind,    &code_code,      &code_description,
                                                 &code_source,  &code_sentence,  &code_custody,
                                                 &code_remarks, &code_calc_type, &code_security};

// The kept fields' values, read as texts. They are held as field values, so that each write
// takes its text as it stands, without a copy.
using KeptFields = std::array<FieldValue, kKeptCount>;

// Reads the kept fields not read yet when a record is found to qualify (kind, code and
// calculation type are).
void read_rest_of_kept(KeptFields& kept) {
    for (int i = 0; i < kKeptCount; ++i) {
        if (i != kKind && i != kCode && i != kCalcType) read_text(*kKeptInfos[i], kept[i]);
    }
}

// Blanks the record except the characters of the kept fields. A kept value that cannot be
// written back (a negative or oversized security, say) then leaves its field as it was instead
// of blank, so that a second fix changes nothing. The characters between the kept fields become
// blanks in place; the record is its full length afterwards.
void blank_all_but_kept(int16_t file_no) {
    std::wstring& record = file_block(file_no).record;
    record.resize(kRecordLength, L' ');
    std::array<std::pair<std::size_t, std::size_t>, kKeptCount> kept{};
    for (std::size_t i = 0; i < kept.size(); ++i) {
        const auto begin =
            std::min<std::size_t>(static_cast<std::size_t>(kKeptInfos[i]->offset), record.size());
        const auto count = std::min<std::size_t>(static_cast<std::size_t>(kKeptInfos[i]->length),
                                                 record.size() - begin);
        kept[i] = {begin, begin + count};
    }
    std::sort(kept.begin(), kept.end());
    std::size_t at = 0;
    for (const auto& [begin, end] : kept) {
        if (begin > at) std::wmemset(record.data() + at, L' ', begin - at);
        at = std::max(at, end);
    }
    std::wmemset(record.data() + at, L' ', record.size() - at);
}

void write_kept(const KeptFields& kept) {
    for (int i = 0; i < kKeptCount; ++i) vb_io_set_field(*kKeptInfos[i], kept[i]);
}

const FieldValue kKindS = std::wstring(L"S");
const FieldValue kCalcTypeM = std::wstring(L"M");

class Fix {
  public:
    Fix(const std::wstring& name, FixContext& context, FixOutcome& outcome)
        : name_(name),
          shown_name_(visible(name)),
          context_(context),
          out_(outcome),
          log_(context.log) {}

    // Steps from the selection of the chosen database to line D; file 26 is open throughout.
    void run_selected(int16_t select_result) {
        if (context_.progress != nullptr) context_.progress->show_database(name_);
        log_.line(L"\tFixing " + shown_name_ + L" Database");
        // A failed selection leaves the standard database selected: walking on would fix that.
        if (select_result != 0) {
            fail(L"\tCould not select the " + shown_name_ + L" Database", select_result);
        } else if (!log_.failed()) {
            walk_code_file();
        }
        if (out_.fixed) {
            log_.line(L"\tFix of " + shown_name_ + L" completed at " +
                      format_log_time(std::time(nullptr)));
        } else {
            log_.line(L"\tFix of " + shown_name_ + L" not completed at " +
                      format_log_time(std::time(nullptr)));
        }
        log_.line(L"");
        log_.sync();
        // A database whose lines are not all in the log does not count as fixed.
        if (log_.failed()) {
            out_.log_failed = true;
            out_.fixed = false;
        }
    }

  private:
    void walk_code_file() {
        vb_io_open(kCodeFile);
        if (vb_io_erc != 0) {
            fail(L"\tCould not open the CODE file of " + shown_name_, vb_io_erc);
            return;
        }
        // The walk runs under the database's maintenance hold, so that no undo or prune of its
        // history (nor another fix) runs meanwhile: one of them running leaves the database not
        // fixed.
        vb_io_maintenance(ConnHandle, true);
        if (vb_io_erc != 0) {
            fail(vb_io_erc == ZELIO_HELD_EXCLUSIVE
                     ? L"\tCould not fix the " + name_ +
                           L" Database: an undo, a prune of its history or another fix of it is "
                           L"running"
                     : L"\tCould not hold the " + name_ + L" Database for the fix",
                 vb_io_erc);
            vb_io_close(kCodeFile);
            return;
        }
        // Rewrites committed together cost a fraction of one committed each. An engine that
        // cannot group commits each one as it is made, and the walk works as well.
        if (!context_.dry_run) grouped_ = vb_io_groupOpen(ConnHandle);
        vb_io_blank_record(kCodeFile);
        vb_io_start(kCodeFile, 0, 0, kStartFromKey);
        if (vb_io_erc != 0) {
            const int16_t code = vb_io_erc;
            end_group();
            fail(L"\tCould not start reading the CODE file of " + shown_name_, code);
        } else {
            int16_t end = walk();
            // Whatever stopped the walk, the rewrites still open are committed (or known lost)
            // and logged before the stop is, and before the session is asked or the hold goes.
            end_group();
            if (context_.progress != nullptr)
                context_.progress->show_count(out_.examined, out_.rewritten);
            if (out_.hold_lost) end = kHoldLost;
            if (end == ZELIO_END_OF_FILE) {
                out_.fixed = out_.failed == 0;
            } else if (end == kLogFailed) {
                // Nothing more can be logged: the log's failure is the reason, reported by the run.
            } else if (end == kHoldLost) {
                log_.line(L"\t" + kHoldLostText + L"; no further record is rewritten" +
                          error_text(ZELIO_HOLD_LOST));
            } else {
                std::wstring where = L"\tCould not read the CODE file of " + shown_name_;
                if (!last_code_.empty()) where += L" after retention code " + visible(last_code_);
                fail(where, end);
            }
        }
        vb_io_endstart(kCodeFile);
        vb_io_close(kCodeFile);
        // The engine's session of the walk's rewrites ends with the hold.
        if (context_.name_history_session) {
            out_.history_session = vb_io_historySession(ConnHandle, &out_.history_recorded);
            out_.history_session_code = vb_io_erc;
        }
        vb_io_maintenance(ConnHandle, false);
    }

    // Not codes of the engine: the walk stopped because the log could not be written, or
    // because the engine refused a rewrite for the lost hold.
    static constexpr int16_t kLogFailed = -1;
    static constexpr int16_t kHoldLost = -2;
    // The code a rewrite is logged with when its group ended without telling its outcome.
    static constexpr int16_t kNoOutcome = ZELIO_IO_ERROR;

    // Returns the code that ended the walk.
    int16_t walk() {
        const int16_t lock = context_.dry_run ? 0 : 1;
        for (;;) {
            vb_io_next(kCodeFile, lock);
            const int16_t read = vb_io_erc;
            // A group may have ended as the fetch began: its lines are due.
            take_outcomes();
            if (read != 0) return read;
            if (out_.hold_lost) return kHoldLost;
            if (log_.failed()) return kLogFailed;
            ++out_.examined;
            examine();
            if (out_.hold_lost) return kHoldLost;
            if (!context_.dry_run) vb_io_unlock(kCodeFile);
            if (context_.progress != nullptr)
                context_.progress->show_count(out_.examined, out_.rewritten);
            // No record is rewritten that the log could not name.
            if (log_.failed()) return kLogFailed;
        }
    }

    void examine() {
        KeptFields& kept = kept_;
        read_text(code_kind, kept[kKind]);
        read_text(code_code, kept[kCode]);
        last_code_ = std::get<std::wstring>(kept[kCode]);
        if (!SameText(kept[kKind], kKindS)) return;
        read_text(code_calc_type, kept[kCalcType]);
        if (!SameText(kept[kCalcType], kCalcTypeM)) return;
        read_rest_of_kept(kept);
        std::wstring& shown = shown_;
        shown.assign(std::get<std::wstring>(kept[kCode]));
        shown.erase(trimmed_length(shown));
        if (context_.dry_run) {
            ++out_.rewritten;
            if (context_.on_code) context_.on_code(shown);
            return;
        }
        blank_all_but_kept(kCodeFile);
        write_kept(kept);
        vb_io_rewrite(kCodeFile);
        const int16_t result = vb_io_erc;
        if (result == ZELIO_HOLD_LOST) out_.hold_lost = true;
        if (result == 0 && !grouped_) {
            committed(shown);
        } else if (result == 0 || !pending_.empty()) {
            // Its line waits for its group; a refusal waits behind the rewrites before it, so
            // that the log keeps the walk's order.
            pending_.push_back({shown, result});
            if (result == 0) ++uncommitted_;
            // A group may have ended as the rewrite began, or the rewrite was committed at once.
            take_outcomes();
        } else {
            not_rewritten(shown, result);
        }
    }

    // A rewrite in the database: its line, its count, its callback (in a group's batch of lines,
    // once the batch is written).
    void committed(const std::wstring& shown) {
        ++out_.rewritten;
        line_.assign(L"\t\tFixing ");
        append_visible(line_, shown);
        line_.append(L" retention code");
        log_.line(line_);
        if (log_.batching()) {
            batched_codes_.emplace_back(shown, log_.batched());
            return;
        }
        if (log_.failed()) not_logged(shown);
        if (context_.on_code) context_.on_code(shown);
    }

    // A rewrite in the database whose line is not in the log.
    void not_logged(const std::wstring& shown) {
        if (out_.unlogged == 0) out_.unlogged_code = shown;
        ++out_.unlogged;
    }

    // A rewrite refused, or one whose group failed: the record holds what it held.
    void not_rewritten(const std::wstring& shown, int16_t code) {
        ++out_.failed;
        fail(L"\t\tCould not rewrite " + visible(shown) + L" retention code", code);
        if (code == ZELIO_HOLD_LOST) out_.hold_lost = true;
    }

    // Logs the rewrites whose group has ended, in the order they were made, with the refusals
    // that waited behind them.
    void take_outcomes() {
        if (uncommitted_ == 0) return;
        log_.batch();
        while (uncommitted_ > 0) {
            int32_t number = 0;
            int16_t code = 0;
            if (!vb_io_groupOutcome(ConnHandle, number, code)) break;
            settle(code);
        }
        const std::size_t kept = log_.flush();
        for (const auto& [code, line_end] : batched_codes_) {
            if (line_end > kept) not_logged(code);
            if (context_.on_code) context_.on_code(code);
        }
        batched_codes_.clear();
    }

    void settle(int16_t code) {
        // The engine numbers the accepted rewrites in the order it took them, and so are they
        // queued; refusals at the front were logged as they came to the front.
        Pending first = std::move(pending_.front());
        pending_.pop_front();
        --uncommitted_;
        if (code == 0)
            committed(first.code);
        else
            not_rewritten(first.code, code);
        while (!pending_.empty() && pending_.front().refused != 0) {
            not_rewritten(pending_.front().code, pending_.front().refused);
            pending_.pop_front();
        }
    }

    // Ends the walk's group and leaves group mode; every rewrite it held is logged as committed
    // or not.
    void end_group() {
        if (!grouped_) return;
        vb_io_groupClose(ConnHandle);
        take_outcomes();
        grouped_ = false;
        // An engine that ended the group without an outcome for each of its rewrites cannot say
        // they are in the database: they are not named as fixed.
        while (!pending_.empty()) {
            not_rewritten(pending_.front().code,
                          pending_.front().refused != 0 ? pending_.front().refused : kNoOutcome);
            pending_.pop_front();
        }
        uncommitted_ = 0;
    }

    void fail(const std::wstring& text, int16_t code) {
        log_.line(text + error_text(code));
        if (out_.failure_code == 0) out_.failure_code = code;
    }

    const std::wstring& name_;
    const std::wstring shown_name_;  // as the log shows it
    FixContext& context_;
    FixOutcome& out_;
    Writer log_;
    std::wstring last_code_;
    // The fields of the record examined, its code as shown and its log line: the same storage
    // record after record.
    KeptFields kept_;
    std::wstring shown_;
    std::wstring line_;

    // A rewrite the engine accepted whose group has not ended (refused 0), or a refusal behind
    // such rewrites; at most a group's worth.
    struct Pending {
        std::wstring code;  // as shown
        int16_t refused = 0;
    };
    bool grouped_ = false;
    // The codes rewritten in the batch of lines, in order, each with where its line ends.
    std::vector<std::pair<std::wstring, std::size_t>> batched_codes_;
    std::deque<Pending> pending_;
    long uncommitted_ = 0;  // the accepted rewrites in pending_
};

}  // namespace

bool convertdb(const std::wstring& name, FixContext& context, FixOutcome* outcome) {
    FixOutcome local;
    FixOutcome& out = outcome != nullptr ? *outcome : local;
    out = FixOutcome{};

    vb_io_setDirectory(ConnHandle, L"data", L"std");
    vb_io_open(kDbFile);
    const bool db_open = vb_io_erc == 0;
    vb_io_set_field(db_name, name);
    vb_io_read(kDbFile, 0, 0);
    if (vb_io_erc != 0) {
        if (db_open) vb_io_close(kDbFile);
        return false;
    }
    out.found = true;
    out.directory = get_text(db_directory);
    out.prefix = get_text(db_prefix);
    vb_io_setDirectory(ConnHandle, out.directory, out.prefix);

    Fix(name, context, out).run_selected(vb_io_erc);

    vb_io_close(kDbFile);
    return out.fixed;
}

}  // namespace corvel
