#include "cli/batch.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/exit_status.h"
#include "app/login.h"
#include "app/main_sequence.h"
#include "app/secrets.h"
#include "app/startup.h"
#include "app/state.h"
#include "cli/batch_options.h"
#include "cli/console.h"
#include "cli/password.h"
#include "codepage/cp1252.h"
#include "diag/general.h"
#include "fix/convertdb.h"
#include "fix/fix_log.h"
#include "fix/fix_run.h"
#include "io/engine.h"

#ifndef CORVEL_VERSION
#define CORVEL_VERSION "unknown"
#endif

namespace corvel {
namespace {

using cli::BatchOptions;

const std::wstring kAllConverted = L"All Dorvask 4.0 Databases have been converted to Dorvask 5.0";
// What the login window's boxes take (UID and PWD).
constexpr std::size_t kUserIdWidth = 30;
constexpr std::size_t kPasswordWidth = 10;

// A name or path as standard output and standard error show it.
std::string shown(const std::wstring& name) {
    return wide_to_utf8(visible(trim_right(name)));
}

// Flushes standard output; false, with the reason written to standard error, when anything
// written to it since the start was lost.
bool flush_stdout() {
    cli::flush_standard_output();
    const int failure = cli::standard_output_failure();
    if (failure == 0) return true;
    std::fprintf(stderr, "corvelmender: standard output cannot be written: %s\n",
                 std::strerror(failure));
    return false;
}

// Standard output, kept clear of the progress line on a shared terminal.
class Output {
  public:
    explicit Output(cli::ErrorStream& err) : err_(err) {}
    void line(const std::string& text) {
        err_.clear_progress();
        errno = 0;
        cli::note_standard_output(std::fputs(text.c_str(), stdout) != EOF &&
                                  std::fputc('\n', stdout) != EOF);
        if (err_.progress()) cli::flush_standard_output();
    }

  private:
    cli::ErrorStream& err_;
};

// The login and the selection window, as the batch plays them.
class BatchFrontEnd final : public FrontEnd {
  public:
    BatchFrontEnd(const BatchOptions& options, cli::ErrorStream& err)
        : options_(options), err_(err) {}

    void run_login() override {
        LoginSession session(1);
        session.load();
        std::optional<std::wstring> password =
            options_.password_stdin ? cli::read_password_line(STDIN_FILENO)
                                    : cli::prompt_password(STDIN_FILENO, stderr, "Password: ");
        if (!password) {
            err_.write_line(options_.password_stdin ? "corvelmender: no password on standard input"
                                                    : "corvelmender: no password given");
            set_exit_status(kExitUsage);
            session.cancel();
            return;
        }
        // As typed into the window's boxes, which take no more than their widths.
        if (password->size() > kPasswordWidth) password->resize(kPasswordWidth);
        session.ok(options_.user.substr(0, kUserIdWidth), *password);
        cli::wipe(*password);
        secrets_wiped();
    }

    // The list as the window builds it; each database left out is named on standard error with
    // the reason, which the window has no place to show.
    void show_selection() override {
        std::vector<LeftOut> left_out;
        listed_ = build_database_list(&left_out);
        for (const LeftOut& entry : left_out) {
            err_.write_line(entry.name.empty()
                                ? "corvelmender: the list ends early: " + shown(entry.reason)
                                : "corvelmender: " + shown(entry.name) +
                                      " is not listed: " + shown(entry.reason));
        }
    }

    const std::vector<std::wstring>& listed() const { return listed_; }

  private:
    const BatchOptions& options_;
    cli::ErrorStream& err_;
    std::vector<std::wstring> listed_;
};

// Output that did not reach standard output makes a run that went well end with 1.
[[noreturn]] void finish(int status) {
    if (!flush_stdout() && status == kExitOk) status = kExitNotAllFixed;
    set_exit_status(status);
    shut_down_and_exit();
}

// The listed databases, ticked as the command line asks; false (and the reasons written) when a
// name is not on the list.
bool choose(const BatchOptions& options, const std::vector<std::wstring>& listed,
            std::vector<DatabaseLine>& lines, cli::ErrorStream& err) {
    for (const std::wstring& name : listed)
        lines.push_back(DatabaseLine{name, options.action == BatchOptions::Action::All});
    bool all_known = true;
    for (const std::wstring& wanted : options.databases) {
        bool known = false;
        for (DatabaseLine& line : lines) {
            if (SameText(line.name, wanted)) {
                line.ticked = true;
                known = true;
            }
        }
        if (!known) {
            err.write_line("corvelmender: \"" + wide_to_utf8(visible(wanted)) +
                           "\" is not among the databases that can be fixed");
            all_known = false;
        }
    }
    if (!all_known) {
        std::string names;
        for (const std::wstring& name : listed) names += (names.empty() ? "" : ", ") + shown(name);
        err.write_line(listed.empty() ? "corvelmender: no database can be fixed; nothing changed"
                                      : "corvelmender: the databases that can be fixed: " + names +
                                            "; nothing changed");
    }
    return all_known;
}

std::string counts(const cli::ConsoleProgress::Database* db, const char* what) {
    const long examined = db != nullptr ? db->examined : 0;
    const long rewritten = db != nullptr ? db->rewritten : 0;
    return std::to_string(rewritten) + " retention codes " + what + ", " +
           std::to_string(examined) + " records examined";
}

int dry_run(std::vector<DatabaseLine>& lines, cli::ErrorStream& err) {
    Output out(err);
    cli::ConsoleProgress progress(err, "Checking", "to rewrite");
    std::size_t chosen = 0;
    for (const DatabaseLine& line : lines) chosen += line.ticked ? 1 : 0;
    progress.set_total(chosen);
    FixContext context;
    context.dry_run = true;
    context.progress = &progress;
    context.on_code = [&out](const std::wstring& code) { out.line("\t" + shown(code)); };
    int status = kExitOk;
    for (const DatabaseLine& line : lines) {
        if (!line.ticked) continue;
        out.line(shown(line.name));
        FixOutcome outcome;
        convertdb(line.name, context, &outcome);
        progress.end_database();
        std::string summary = shown(line.name) + ": ";
        if (!outcome.found) {
            summary += "its DB record cannot be read";
        } else if (!outcome.fixed) {
            summary += "the check stopped with error " + std::to_string(outcome.failure_code) +
                       "; " + counts(progress.find(line.name), "would be rewritten so far");
        } else {
            summary += counts(progress.find(line.name), "would be rewritten");
        }
        if (!outcome.fixed) status = kExitNotAllFixed;
        err.write_line(summary);
    }
    progress.unload();
    err.write_line("Dry run: no record was changed and no fix log was written.");
    return status;
}

// The clause that names the history session of a database's fix: ", history session N", or
// ", no history session" when the fix rewrote nothing or the history is off. A session the
// engine cannot tell, or lacks although it records history, is said so on standard error.
std::string session_clause(const std::wstring& name, const FixOutcome& outcome,
                           cli::ErrorStream& err) {
    if (!outcome.found || outcome.rewritten == 0) return ", no history session";
    if (outcome.history_session_code != 0) {
        err.write_line("corvelmender: the history of " + shown(name) +
                       " cannot be read: the engine answers " +
                       std::to_string(outcome.history_session_code));
        return ", history session unknown";
    }
    if (outcome.history_session == 0) {
        if (outcome.history_recorded)
            err.write_line("corvelmender: the history of " + shown(name) + " holds no session of " +
                           std::to_string(outcome.rewritten) + " rewrites made by this run");
        return ", no history session";
    }
    return ", history session " + std::to_string(outcome.history_session);
}

// The cancel of a run, as Exit gives it in the windows: set by SIGINT and SIGTERM.
std::atomic<bool> cancel_fix = false;
static_assert(std::atomic<bool>::is_always_lock_free);

void cancel_on_signal(int /*signal*/) {
    cancel_fix = true;
}

// SIGINT and SIGTERM let the databases in hand finish and start no other; a second one ends the
// program at once (its default), as an administrator who presses Ctrl-C again expects.
void cancel_on_signals() {
    struct sigaction action {};
    action.sa_handler = cancel_on_signal;
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

unsigned jobs_to_run(unsigned asked) {
    if (asked != 0) return asked;
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    if (::sched_getaffinity(0, sizeof cpus, &cpus) == 0)
        return std::clamp<unsigned>(static_cast<unsigned>(CPU_COUNT(&cpus)), 1, cli::kMaxJobs);
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? std::min<unsigned>(static_cast<unsigned>(online), cli::kMaxJobs) : 1;
}

int fix(const BatchOptions& options, std::vector<DatabaseLine>& lines, cli::ErrorStream& err) {
    Output out(err);
    cli::ConsoleProgress progress(err, "Fixing", "rewritten");
    FixContext context;
    context.progress = &progress;
    context.name_history_session = true;
    std::map<std::wstring, std::string> sessions;
    context.on_database_end = [&](const std::wstring& name, const FixOutcome& outcome) {
        sessions[name] = session_clause(name, outcome, err);
    };
    const std::wstring log_path =
        options.log_path ? *options.log_path : default_log_path(program_directory());
    std::vector<std::wstring> chosen;
    for (const DatabaseLine& line : lines)
        if (line.ticked) chosen.push_back(line.name);
    progress.set_total(chosen.size());

    const unsigned jobs = jobs_to_run(options.jobs);
    cancel_on_signals();
    const RunReport report = run_fix(lines, log_path, context, cancel_fix, jobs);
    if (report.jobs_refused != 0)
        err.write_line("corvelmender: " + std::to_string(report.jobs_refused) + " of " +
                       std::to_string(std::min<std::size_t>(jobs, chosen.size())) +
                       " jobs could not connect to the engine (error " +
                       std::to_string(report.jobs_refused_code) +
                       "); the run went on without them");
    if (!report.log_failed) {
        for (const std::wstring& name : chosen) {
            bool fixed = false;
            for (const std::wstring& f : report.fixed) fixed = fixed || f == name;
            const auto session = sessions.find(name);
            out.line(shown(name) + (fixed ? ": fixed, " : ": not fixed (see the fix log), ") +
                     counts(progress.find(name), "rewritten") +
                     (session != sessions.end() ? session->second : ""));
        }
        out.line("Fix log: " + wide_to_utf8(visible(log_path)));
    }
    const EndMessage end = end_message(report, lines.size());
    if (!end.text.empty()) MsgBox(end.text, end.style, kEndMessageTitle);
    const bool all_fixed = !report.log_failed && !report.log_write_failure && !report.cancelled &&
                           report.not_fixed.empty();
    return all_fixed ? kExitOk : kExitNotAllFixed;
}

std::wstring joined(const std::vector<std::wstring>& switches) {
    std::wstring line;
    for (const std::wstring& s : switches) line += (line.empty() ? L"" : L" ") + s;
    return line;
}

}  // namespace

int run_batch(int argc, char** argv) {
    // The locale comes from the environment, as QApplication takes it for the windows: the log's
    // month names and the decimal point of numbers read from records follow it.
    std::setlocale(LC_ALL, "");
    const cli::ParsedArguments parsed = cli::parse_batch_arguments(argc, argv);
    const BatchOptions& options = parsed.options;
    if (options.help || options.version) {
        errno = 0;
        cli::note_standard_output(options.help
                                      ? std::fputs(cli::batch_help_text().c_str(), stdout) != EOF
                                      : std::printf("corvelmender %s\n", CORVEL_VERSION) > 0);
        return flush_stdout() ? kExitOk : kExitNotAllFixed;
    }
    if (!parsed.error.empty()) {
        std::fprintf(stderr, "corvelmender: %s\n%s", parsed.error.c_str(),
                     cli::batch_usage_hint().c_str());
        return kExitUsage;
    }
    if (!options.password_stdin && !::isatty(STDIN_FILENO)) {
        std::fputs(
            "corvelmender: standard input is not a terminal, so the password cannot be asked "
            "for; give --password-stdin and the password as the first line of standard input\n",
            stderr);
        return kExitUsage;
    }

    // A reader that goes away (| head) must not kill a fix half-way: output is then dropped, the
    // run goes on to its end, its log and its exit status.
    std::signal(SIGPIPE, SIG_IGN);
    static cli::ErrorStream err(stderr, !options.quiet && ::isatty(STDERR_FILENO) != 0);
    static cli::ConsoleUserInterface console(err);
    set_user_interface(&console);
    // Main's own command line: the switches alone.
    set_command_line(joined(options.switches));
    if (engine() == nullptr)
        err.write_line("corvelmender: the record engine cannot be loaded: " + engine_load_error());

    BatchFrontEnd front_end(options, err);
    Main(front_end);

    const std::vector<std::wstring>& listed = front_end.listed();
    if (listed.empty()) MsgBox(kAllConverted, kMsgExclamation);
    if (options.action == BatchOptions::Action::List) {
        Output out(err);
        for (const std::wstring& name : listed) out.line(shown(name));
        finish(kExitOk);
    }
    std::vector<DatabaseLine> lines;
    if (!choose(options, listed, lines, err)) finish(kExitUsage);
    // As the window disables Start Fix on an empty list: no run, no log.
    if (lines.empty()) finish(kExitOk);
    finish(options.dry_run ? dry_run(lines, err) : fix(options, lines, err));
}

}  // namespace corvel
