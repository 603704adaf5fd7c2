#include "fix/fix_run.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include "app/state.h"
#include "diag/general.h"
#include "diag/ui.h"
#include "fix/fix_log.h"
#include "io/dictionary/dictionary.h"
#include "io/field_access.h"
#include "io/file_table.h"
#include "io/record_ops.h"

namespace corvel {
namespace {

std::wstring engine_error(int16_t code) {
    return L" (engine error " + std::to_wstring(code) + L")";
}

// True when the CONF record "C00" of the selected database holds version "500A"; otherwise
// *why says what stood in the way.
bool at_version_500a(std::wstring* why) {
    vb_io_open(kConfFile);
    if (vb_io_erc != 0) {
        *why = L"its CONF file cannot be opened" + engine_error(vb_io_erc);
        return false;
    }
    bool listed = false;
    vb_io_set_field(conf_key, std::wstring(L"C00"));
    vb_io_read(kConfFile, 0, 0);
    if (vb_io_erc == 0) {
        FieldValue version;
        vb_io_get_field(conf_version, version);
        listed = SameText(version, std::wstring(L"500A"));
        if (!listed)
            *why = L"its version is \"" + trim_right(text_form(version)) + L"\", not \"500A\"";
    } else {
        *why = L"its CONF record \"C00\" cannot be read" + engine_error(vb_io_erc);
    }
    vb_io_close(kConfFile);
    return listed;
}

class VectorLines final : public DatabaseLines {
  public:
    explicit VectorLines(std::vector<DatabaseLine>& lines) : lines_(lines) {}
    std::size_t count() const override { return lines_.size(); }
    std::wstring text(std::size_t index) const override { return lines_.at(index).name; }
    bool ticked(std::size_t index) const override { return lines_.at(index).ticked; }
    void untick(std::size_t index) override { lines_.at(index).ticked = false; }

  private:
    std::vector<DatabaseLine>& lines_;
};

std::wstring joined(const std::vector<std::wstring>& names) {
    std::wstring text;
    for (const auto& name : names) {
        if (!text.empty()) text += L", ";
        append_visible(text, name);
    }
    return text;
}

// The ticked lines from first on, in list order.
std::vector<std::wstring> ticked_from(const DatabaseLines& lines, std::size_t first) {
    std::vector<std::wstring> names;
    for (std::size_t i = first; i < lines.count(); ++i) {
        if (lines.ticked(i)) names.push_back(lines.text(i));
    }
    return names;
}

// The log of databases fixed at the same time. The lines of the earliest database not yet
// ended go into the run's log as they come; a later one's wait until every earlier one has
// ended, so that the log reads as one job writes it. What waits is kept in memory up to
// kKeptInMemory per database, the rest in an unlinked temporary file, so that memory grows with
// the jobs and not with the size of the databases.
class OrderedLog {
  public:
    OrderedLog(FixLog& log, std::size_t count) : log_(log), slots_(count) {}
    ~OrderedLog() {
        for (Pending& p : slots_)
            if (p.spill != nullptr) std::fclose(p.spill);
    }
    OrderedLog(const OrderedLog&) = delete;
    OrderedLog& operator=(const OrderedLog&) = delete;

    bool write(std::size_t slot, const std::wstring& text) {
        std::string bytes;
        append_log_line(bytes, text);
        return write_lines(slot, bytes) == bytes.size();
    }

    // Whole lines already encoded; the length of the leading ones that are in the log or kept
    // for it (FixLog::write_lines).
    std::size_t write_lines(std::size_t slot, std::string_view bytes) {
        const std::lock_guard lock(mutex_);
        if (log_.failed()) return 0;
        if (slot == head_) return log_.write_lines(bytes);
        keep(slots_[slot], bytes);
        return bytes.size();
    }

    bool sync(std::size_t slot) {
        const std::lock_guard lock(mutex_);
        if (log_.failed()) return false;
        if (slot == head_) return log_.sync();
        slots_[slot].sync = true;
        return true;
    }

    bool failed() const {
        const std::lock_guard lock(mutex_);
        return log_.failed();
    }

    // The database of slot has ended: it, and each ended one after it, are in the log (or lost
    // to its failure) when this returns.
    void end(std::size_t slot) {
        const std::lock_guard lock(mutex_);
        slots_[slot].ended = true;
        while (head_ < slots_.size() && slots_[head_].ended) {
            ++head_;
            if (head_ < slots_.size()) put(slots_[head_]);
        }
    }

    // Whether lines of slot that waited could not go into the log.
    bool lost(std::size_t slot) const {
        const std::lock_guard lock(mutex_);
        return slots_[slot].lost;
    }

  private:
    static constexpr std::size_t kKeptInMemory = 1 << 20;

    struct Pending {
        std::string bytes;
        std::FILE* spill = nullptr;
        bool sync = false;
        bool ended = false;
        bool lost = false;
    };

    static void keep(Pending& p, std::string_view bytes) {
        if (p.spill == nullptr && p.bytes.size() + bytes.size() > kKeptInMemory) {
            // tmpfile: created unlinked (O_TMPFILE where it can be), so no name to meet a link.
            p.spill = std::tmpfile();
            if (p.spill != nullptr && !spill(p, p.bytes)) {
                std::fclose(p.spill);
                p.spill = nullptr;
            }
            if (p.spill != nullptr) std::string().swap(p.bytes);
        }
        // Where no temporary file can be had, memory holds the lines: none is ever dropped.
        if (p.spill == nullptr || !spill(p, bytes)) p.bytes += bytes;
    }

    static bool spill(Pending& p, std::string_view bytes) {
        return std::fwrite(bytes.data(), 1, bytes.size(), p.spill) == bytes.size();
    }

    // The lines that waited, into the log; from now on the slot's lines go there directly.
    void put(Pending& p) {
        bool ok = true;
        if (p.spill != nullptr) {
            ok = std::fflush(p.spill) == 0 && std::fseek(p.spill, 0, SEEK_SET) == 0;
            std::string chunk;
            std::vector<char> buffer(1 << 16);
            while (ok) {
                const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), p.spill);
                if (n == 0) {
                    ok = std::ferror(p.spill) == 0 && chunk.empty();
                    break;
                }
                chunk.append(buffer.data(), n);
                // Whole lines only, so that a failed write leaves no torn line behind.
                const std::size_t whole = chunk.rfind('\n');
                if (whole == std::string::npos) continue;
                ok = log_.write_encoded(std::string_view(chunk).substr(0, whole + 1));
                chunk.erase(0, whole + 1);
            }
            std::fclose(p.spill);
            p.spill = nullptr;
        }
        if (ok && !p.bytes.empty()) ok = log_.write_encoded(p.bytes);
        std::string().swap(p.bytes);
        if (ok && (p.sync || p.ended)) ok = log_.sync();
        if (!ok) p.lost = true;
    }

    FixLog& log_;
    mutable std::mutex mutex_;
    std::vector<Pending> slots_;
    std::size_t head_ = 0;
};

// One database's view of the run's log, for convertdb. Once the hold of file 30 is found lost,
// it reports itself failed, so that the walk stops before its next rewrite, and says why first.
class SlotLog final : public FixLog {
  public:
    SlotLog(OrderedLog& log, std::size_t slot, const std::atomic<bool>& hold_lost)
        : log_(log), slot_(slot), hold_lost_(hold_lost) {}
    bool write_line(const std::wstring& text) override {
        if (failed_ || !log_.write(slot_, text)) failed_ = true;
        return !failed_;
    }
    std::size_t write_lines(std::string_view bytes) override {
        if (failed_) return 0;
        const std::size_t kept = log_.write_lines(slot_, bytes);
        if (kept < bytes.size()) failed_ = true;
        return kept;
    }
    bool sync() override {
        if (failed_ || !log_.sync(slot_)) failed_ = true;
        return !failed_;
    }
    bool failed() const override {
        if (failed_ || log_.failed()) return true;
        if (!hold_lost_) return false;
        if (!stopped_) {
            stopped_ = true;
            const_cast<SlotLog*>(this)->write_line(L"\t" + kHoldLostText +
                                                   L"; no further record is rewritten: error " +
                                                   std::to_wstring(ZELIO_HOLD_LOST));
        }
        return true;
    }
    // Whether the walk was stopped for the lost hold.
    bool stopped_for_hold() const { return stopped_; }

  private:
    OrderedLog& log_;
    std::size_t slot_;
    const std::atomic<bool>& hold_lost_;
    bool failed_ = false;
    mutable bool stopped_ = false;
};

// Whether the run's connection still holds file 30. Its jobs rewrite on connections of their
// own, which know nothing of that hold: a database server session that ended (or that a timeout
// for idle sessions would end) must be found here. A read of the held file goes to the storage
// and keeps the session busy.
bool hold_of_file_30_stands() {
    if (!StdLockHeld) return true;
    vb_io_read(kMatrFile, 0, 0);
    return vb_io_erc == 0 || vb_io_erc == ZELIO_NOT_FOUND;
}

// How often the run's connection looks at its hold while jobs work: a round trip on a server, and
// the jobs rewrite no longer than this after the hold has gone.
constexpr std::chrono::milliseconds kHoldCheckInterval{100};

// An engine connection of a job, with the record-layer state it works on.
struct JobConnection {
    IoState state;
};

// Connects one job; nullptr, with the engine's code in *code, when it cannot be made.
std::unique_ptr<JobConnection> connect_job(int16_t* code) {
    auto job = std::make_unique<JobConnection>();
    const IoStateBinding bind(job->state);
    vb_io_init_files();
    vb_io_connect(0, ConnHandle);
    if (vb_io_erc == 0) vb_io_setup(ConnHandle);
    if (vb_io_erc == 0) vb_io_setDirectory(ConnHandle, L"data", L"std");
    if (vb_io_erc == 0) return job;
    *code = vb_io_erc;
    if (ConnHandle >= 0) vb_io_disconnect(0, ConnHandle);
    return nullptr;
}

RunReport run_jobs(std::vector<DatabaseLine>& lines, FixLog& log, FixContext& context,
                   std::atomic<bool>& cancel_fix, unsigned jobs) {
    RunReport report;
    std::vector<std::size_t> ticked;
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (lines[i].ticked) ticked.push_back(i);
    const std::size_t count = ticked.size();
    jobs = static_cast<unsigned>(std::min<std::size_t>(jobs, count));

    std::vector<std::unique_ptr<JobConnection>> connections;
    for (unsigned j = 0; j < jobs; ++j) {
        int16_t code = 0;
        if (auto job = connect_job(&code)) {
            connections.push_back(std::move(job));
        } else {
            if (report.jobs_refused++ == 0) report.jobs_refused_code = code;
        }
    }

    OrderedLog ordered(log, count);
    std::vector<FixOutcome> outcomes(count);
    std::vector<char> fixed(count, 0);
    std::mutex mutex;
    std::size_t next = 0;
    bool stop = false;
    std::size_t running = 0;
    std::condition_variable ended;
    std::atomic<bool> hold_lost = false;
    std::exception_ptr failure;

    const auto take = [&]() -> std::optional<std::size_t> {
        const std::lock_guard lock(mutex);
        if (stop || next >= count) return std::nullopt;
        // As before each database of one job: the cancel is looked at, nothing else.
        user_interface().process_pending_events();
        if (cancel_fix) return std::nullopt;
        return next++;
    };
    const auto work = [&]() {
        try {
            FixContext mine = context;
            while (const std::optional<std::size_t> slot = take()) {
                SlotLog slot_log(ordered, *slot, hold_lost);
                mine.log = &slot_log;
                FixOutcome& outcome = outcomes[*slot];
                fixed[*slot] = convertdb(lines[ticked[*slot]].name, mine, &outcome) ? 1 : 0;
                if (slot_log.stopped_for_hold() && !ordered.failed()) {
                    outcome.log_failed = false;
                    outcome.unlogged_code.clear();
                    outcome.unlogged = 0;
                    outcome.hold_lost = true;
                }
                if (context.progress != nullptr) context.progress->end_database();
                ordered.end(*slot);
                if (outcome.log_failed || outcome.hold_lost || ordered.lost(*slot)) {
                    const std::lock_guard lock(mutex);
                    stop = true;
                }
            }
        } catch (...) {
            const std::lock_guard lock(mutex);
            stop = true;
            if (!failure) failure = std::current_exception();
        }
    };

    if (connections.empty()) {
        // No job could connect: the run's own connection fixes them one after another.
        work();
    } else {
        std::vector<std::thread> threads;
        threads.reserve(connections.size());
        running = connections.size();
        for (const auto& job : connections) {
            threads.emplace_back([&, state = &job->state]() {
                const IoStateBinding bind(*state);
                work();
                const std::lock_guard lock(mutex);
                --running;
                ended.notify_all();
            });
        }
        // Meanwhile the run's own connection watches its hold of file 30.
        std::unique_lock lock(mutex);
        while (running > 0) {
            if (ended.wait_for(lock, kHoldCheckInterval, [&] { return running == 0; })) break;
            lock.unlock();
            const bool stands = hold_of_file_30_stands();
            lock.lock();
            if (!stands) {
                hold_lost = true;
                stop = true;
            }
        }
        lock.unlock();
        for (std::thread& t : threads) t.join();
        for (const auto& job : connections) {
            const IoStateBinding bind(job->state);
            vb_io_disconnect(0, ConnHandle);
        }
    }
    if (failure) std::rethrow_exception(failure);

    // The report, and the outcomes told, as one job makes them.
    for (std::size_t k = 0; k < count; ++k) {
        const std::wstring& name = lines[ticked[k]].name;
        if (k >= next) {
            for (std::size_t rest = k; rest < count; ++rest) {
                const std::wstring& never = lines[ticked[rest]].name;
                if (report.hold_lost && !report.log_write_failure)
                    log.write_line(L"\t" + visible(never) + L" Database not started: " +
                                   kHoldLostText);
                if (report.hold_lost || !report.log_write_failure)
                    report.not_fixed.push_back(never);
            }
            if (!report.hold_lost && !report.log_write_failure) report.cancelled = true;
            break;
        }
        FixOutcome& outcome = outcomes[k];
        if (ordered.lost(k)) outcome.log_failed = true;
        // After a log that failed, no later database has all its lines in it.
        if (fixed[k] != 0 && !outcome.log_failed && !report.log_write_failure) {
            lines[ticked[k]].ticked = false;
            report.fixed.push_back(name);
        } else {
            report.not_fixed.push_back(name);
        }
        if (context.on_database_end) context.on_database_end(name, outcome);
        if (outcome.log_failed && !report.log_write_failure)
            report.log_write_failure =
                LogWriteFailure{name, log.failure(), outcome.unlogged_code, outcome.unlogged};
        if (outcome.hold_lost) report.hold_lost = true;
    }
    return report;
}

}  // namespace

std::vector<std::wstring> build_database_list(std::vector<LeftOut>* left_out) {
    std::vector<std::wstring> list;
    const auto leave_out = [left_out](const std::wstring& name, std::wstring why) {
        if (left_out != nullptr) left_out->push_back(LeftOut{trim_right(name), std::move(why)});
    };
    vb_io_set_field(db_name, std::wstring(10, L' '));
    vb_io_start(kDbFile, 0, 0, kStartFromKey);
    for (;;) {
        vb_io_next(kDbFile, 0);
        if (vb_io_erc != 0) {
            if (vb_io_erc != ZELIO_END_OF_FILE)
                leave_out(L"", L"the DB file cannot be read further" + engine_error(vb_io_erc));
            break;
        }
        const std::wstring name = get_text(db_name);
        std::wstring directory = get_text(db_directory);
        std::wstring prefix = get_text(db_prefix);
        vb_io_setDirectory(ConnHandle, directory, prefix);
        std::wstring why;
        if (vb_io_erc != 0) {
            why = L"its directory and prefix cannot be selected" + engine_error(vb_io_erc);
        } else if (at_version_500a(&why)) {
            if (SameText(name, std::wstring(L"STANDARD"))) {
                list.insert(list.begin(), name);
            } else {
                list.push_back(name);
            }
        }
        if (!why.empty()) leave_out(name, why);
        vb_io_setDirectory(ConnHandle, L"data", L"std");
        if (vb_io_erc != 0) {
            leave_out(L"", L"the standard database cannot be selected again after " +
                               trim_right(name) + engine_error(vb_io_erc));
            break;
        }
    }
    vb_io_endstart(kDbFile);
    return list;
}

namespace {

// The end of every run: Exit pressed while the last ticked database was being fixed left nothing
// to stop, but the run still ends as a cancelled one, so the user sees the press was taken; the
// log closed (its failure reported unless one already is), the context's log put back, the
// progress window unloaded, the pointer back.
void end_run(RunReport& report, FixLog& log, FixContext& context, FixLog* previous_log,
             bool cancelled) {
    if (cancelled) report.cancelled = true;
    if (!log.close() && !report.log_write_failure)
        report.log_write_failure = LogWriteFailure{L"", log.failure(), L""};
    context.log = previous_log;
    if (context.progress != nullptr) context.progress->unload();
    user_interface().set_busy_pointer(false);
}

}  // namespace

RunReport run_fix(DatabaseLines& lines, const std::wstring& log_path, FixContext& context,
                  std::atomic<bool>& cancel_fix) {
    RunReport report;
    cancel_fix = false;
    user_interface().set_busy_pointer(true);
    FixLog log;
    if (!open_fix_log(log, log_path)) {
        report.log_failed = true;
        report.not_fixed = ticked_from(lines, 0);
        user_interface().set_busy_pointer(false);
        return report;
    }
    FixLog* const previous_log = context.log;
    context.log = &log;

    const std::size_t count = lines.count();
    for (std::size_t i = 0; i < count; ++i) {
        if (!lines.ticked(i)) continue;
        user_interface().process_pending_events();
        if (cancel_fix) {
            report.cancelled = true;
            const std::vector<std::wstring> left = ticked_from(lines, i);
            report.not_fixed.insert(report.not_fixed.end(), left.begin(), left.end());
            break;
        }
        const std::wstring name = lines.text(i);
        FixOutcome outcome;
        const bool fixed = convertdb(name, context, &outcome);
        if (context.progress != nullptr) context.progress->end_database();
        if (fixed) {
            lines.untick(i);
            report.fixed.push_back(name);
        } else {
            report.not_fixed.push_back(name);
        }
        if (context.on_database_end) context.on_database_end(name, outcome);
        if (outcome.log_failed) {
            report.log_write_failure =
                LogWriteFailure{name, log.failure(), outcome.unlogged_code, outcome.unlogged};
            break;
        }
        if (outcome.hold_lost) {
            // Nobody may be told later that these were fixed, or left without a word.
            report.hold_lost = true;
            const std::vector<std::wstring> left = ticked_from(lines, i + 1);
            for (const std::wstring& never : left)
                log.write_line(L"\t" + visible(never) + L" Database not started: " + kHoldLostText);
            report.not_fixed.insert(report.not_fixed.end(), left.begin(), left.end());
            break;
        }
    }
    end_run(report, log, context, previous_log, cancel_fix);
    return report;
}

RunReport run_fix(std::vector<DatabaseLine>& lines, const std::wstring& log_path,
                  FixContext& context, std::atomic<bool>& cancel_fix, unsigned jobs) {
    if (jobs <= 1) {
        VectorLines view(lines);
        return run_fix(view, log_path, context, cancel_fix);
    }
    RunReport report;
    cancel_fix = false;
    user_interface().set_busy_pointer(true);
    FixLog log;
    if (!open_fix_log(log, log_path)) {
        report.log_failed = true;
        report.not_fixed = ticked_from(VectorLines(lines), 0);
        user_interface().set_busy_pointer(false);
        return report;
    }
    FixLog* const previous_log = context.log;
    report = run_jobs(lines, log, context, cancel_fix, jobs);
    end_run(report, log, context, previous_log, cancel_fix);
    return report;
}

EndMessage end_message(const RunReport& report, std::size_t line_count) {
    EndMessage message;
    if (report.log_failed) return message;
    if (report.cancelled) {
        message.text = L"The retention fix process has been canceled";
        message.style = kMsgExclamation;
    } else if (line_count < 2) {
        message.text = L"Retention fix of Database has completed ";
    } else {
        message.text = L"Retention fix of Databases has completed ";
    }
    if (!report.not_fixed.empty()) {
        // A run that leaves work undone is a warning, whichever way it ended.
        message.style = kMsgExclamation;
        message.text += (report.not_fixed.size() == 1 ? L"\n\nThis database was not fixed: "
                                                      : L"\n\nThese databases were not fixed: ") +
                        joined(report.not_fixed);
    }
    if (report.hold_lost) {
        message.text += L"\n\nThe run stopped: " + kHoldLostText + L".";
        message.style = kMsgExclamation;
    }
    if (const auto& failure = report.log_write_failure) {
        message.text += L"\n\nThe fix log could not be written: " + failure->reason + L".";
        if (!failure->database.empty())
            message.text += L" The run stopped in " + visible(failure->database) + L".";
        if (failure->unlogged == 1) {
            message.text += L" Retention code " + visible(failure->unlogged_code) +
                            L" was rewritten but is not in the log.";
        } else if (failure->unlogged > 1) {
            message.text += L" Retention codes from " + visible(failure->unlogged_code) + L" on (" +
                            std::to_wstring(failure->unlogged) +
                            L" of them) were rewritten but are not in the log; the database's "
                            L"history names them.";
        }
        message.style = kMsgExclamation;
    }
    return message;
}

}  // namespace corvel
