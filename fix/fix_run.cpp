#include "fix/fix_run.h"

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
        if (convertdb(name, context, &outcome)) {
            lines.untick(i);
            report.fixed.push_back(name);
        } else {
            report.not_fixed.push_back(name);
        }
        if (context.on_database_end) context.on_database_end(name, outcome);
        if (outcome.log_failed) {
            report.log_write_failure = LogWriteFailure{name, log.failure(), outcome.unlogged_code};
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
    // Exit pressed while the last ticked database was being fixed: nothing was left to stop, but
    // the run still ends as a cancelled one, so the user sees the press was taken.
    if (cancel_fix) report.cancelled = true;

    if (!log.close() && !report.log_write_failure)
        report.log_write_failure = LogWriteFailure{L"", log.failure(), L""};
    context.log = previous_log;
    if (context.progress != nullptr) context.progress->unload();
    user_interface().set_busy_pointer(false);
    return report;
}

RunReport run_fix(std::vector<DatabaseLine>& lines, const std::wstring& log_path,
                  FixContext& context, std::atomic<bool>& cancel_fix) {
    VectorLines view(lines);
    return run_fix(view, log_path, context, cancel_fix);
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
        if (!failure->unlogged_code.empty())
            message.text += L" Retention code " + visible(failure->unlogged_code) +
                            L" was rewritten but is not in the log.";
        message.style = kMsgExclamation;
    }
    return message;
}

}  // namespace corvel
