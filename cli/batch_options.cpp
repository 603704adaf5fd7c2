#include "cli/batch_options.h"

#include <string_view>

#include "codepage/cp1252.h"
#include "diag/general.h"

namespace corvel::cli {
namespace {

constexpr std::string_view kUsage =
    "corvelmender --batch --user ID [--password-stdin] [--log PATH]\n"
    "             (--list | --all | --database NAME...) [--dry-run] [--jobs N]\n"
    "             [--quiet] [/T...]\n";

// A switch of the program's own command line: '/', a letter, and no further '/' (so that a path
// given where an option was meant is refused instead of read as trace letters). A "/D" at its
// end is taken as the windows take it at the end of their command line ("/T/D").
bool is_program_switch(std::string_view arg) {
    if (arg.size() > 2 && arg.ends_with("/D")) arg.remove_suffix(2);
    if (arg.size() < 2 || arg[0] != '/') return false;
    const char c = arg[1];
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
    return arg.find('/', 1) == std::string_view::npos;
}

// An argument as an error message quotes it: control characters (a line end, the escape of a
// terminal sequence) made visible, so that the message stays one line and prints as text.
std::string shown(std::string_view arg) {
    return visible_utf8(arg);
}

class Parser {
  public:
    Parser(int argc, const char* const* argv) : argc_(argc), argv_(argv) {}

    ParsedArguments run() {
        ParsedArguments result;
        for (int i = 1; i < argc_; ++i) {
            const std::string_view arg(argv_[i]);
            if (arg == "--help" || arg == "-h") result.options.help = true;
            if (arg == "--version") result.options.version = true;
        }
        if (result.options.help || result.options.version) return result;
        for (index_ = 1; index_ < argc_ && error_.empty(); ++index_) take(argv_[index_]);
        if (error_.empty()) check();
        result.options = std::move(options_);
        result.error = std::move(error_);
        return result;
    }

  private:
    void take(std::string_view arg) {
        std::string_view name = arg;
        std::optional<std::string_view> inline_value;
        if (arg.starts_with("--")) {
            if (const auto eq = arg.find('='); eq != std::string_view::npos) {
                name = arg.substr(0, eq);
                inline_value = arg.substr(eq + 1);
            }
        }
        const std::optional<BatchOption> option = find_batch_option(name);
        if (!option) {
            if (is_program_switch(arg)) {
                options_.switches.push_back(utf8_to_wide(arg));
            } else if (arg.starts_with("-")) {
                error_ = "unknown option " + shown(name);
            } else {
                error_ = "unexpected argument \"" + shown(arg) + "\"";
            }
            return;
        }
        switch (*option) {
            case BatchOption::Password:
                // Never echo what followed it: that is the password.
                error_ =
                    "there is no --password option: a password is never taken from the command "
                    "line (use --password-stdin, or type it at the prompt)";
                break;
            case BatchOption::Batch:
                flag(options_.batch, inline_value, name);
                break;
            case BatchOption::PasswordStdin:
                flag(options_.password_stdin, inline_value, name);
                break;
            case BatchOption::DryRun:
                flag(options_.dry_run, inline_value, name);
                break;
            case BatchOption::List:
                action(BatchOptions::Action::List, inline_value, name);
                break;
            case BatchOption::All:
                action(BatchOptions::Action::All, inline_value, name);
                break;
            case BatchOption::User:
                if (auto v = value(inline_value, name)) {
                    if (!options_.user.empty()) error_ = "--user is given twice";
                    options_.user = *v;
                    if (options_.user.empty()) error_ = "--user needs a user id";
                }
                break;
            case BatchOption::Log:
                if (auto v = value(inline_value, name)) {
                    if (options_.log_path) error_ = "--log is given twice";
                    if (v->empty()) error_ = "--log needs a path";
                    options_.log_path = *v;
                }
                break;
            case BatchOption::Quiet:
                flag(options_.quiet, inline_value, name);
                break;
            case BatchOption::Jobs:
                if (auto v = value(inline_value, name)) {
                    if (jobs_given_) error_ = "--jobs is given twice";
                    jobs_given_ = true;
                    if (!parse_jobs(*v)) {
                        error_ = "--jobs needs a number from 0 (one per core) to " +
                                 std::to_string(kMaxJobs) + ", not \"" + shown(wide_to_utf8(*v)) +
                                 "\"";
                    }
                }
                break;
            case BatchOption::Database:
                if (auto v = value(inline_value, name)) {
                    if (options_.action != BatchOptions::Action::None &&
                        options_.action != BatchOptions::Action::Databases) {
                        error_ = conflict();
                    }
                    options_.action = BatchOptions::Action::Databases;
                    options_.databases.push_back(*v);
                }
                break;
        }
    }

    void flag(bool& target, const std::optional<std::string_view>& inline_value,
              std::string_view name) {
        if (inline_value) {
            error_ = std::string(name) + " takes no value";
            return;
        }
        target = true;
    }

    void action(BatchOptions::Action chosen, const std::optional<std::string_view>& inline_value,
                std::string_view name) {
        if (inline_value) {
            error_ = std::string(name) + " takes no value";
            return;
        }
        if (options_.action != BatchOptions::Action::None && options_.action != chosen) {
            error_ = conflict();
            return;
        }
        options_.action = chosen;
    }

    // The value of an option: after '=' or the next argument (which must not be an option).
    std::optional<std::wstring> value(const std::optional<std::string_view>& inline_value,
                                      std::string_view name) {
        if (inline_value) return utf8_to_wide(*inline_value);
        if (index_ + 1 >= argc_ || std::string_view(argv_[index_ + 1]).starts_with("--")) {
            error_ = std::string(name) + " needs a value";
            return std::nullopt;
        }
        return utf8_to_wide(argv_[++index_]);
    }

    bool parse_jobs(const std::wstring& text) {
        if (text.empty() || text.size() > 3) return false;
        unsigned n = 0;
        for (const wchar_t c : text) {
            if (c < L'0' || c > L'9') return false;
            n = n * 10 + static_cast<unsigned>(c - L'0');
        }
        if (n > kMaxJobs) return false;
        options_.jobs = n;
        return true;
    }

    static std::string conflict() { return "give one of --list, --all and --database"; }

    void check() {
        if (!options_.batch) {
            error_ = "the console front end runs with --batch";
        } else if (options_.user.empty()) {
            error_ = "--user is missing";
        } else if (options_.action == BatchOptions::Action::None) {
            error_ = "say what to do: --list, --all or --database NAME";
        } else if (options_.dry_run && options_.action == BatchOptions::Action::List) {
            error_ = "--dry-run goes with --all or --database, not with --list";
        }
    }

    int argc_;
    const char* const* argv_;
    int index_ = 1;
    BatchOptions options_;
    std::string error_;
    bool jobs_given_ = false;
};

}  // namespace

std::optional<BatchOption> find_batch_option(std::string_view name) {
    for (const BatchOptionName& entry : kBatchOptionNames)
        if (entry.name == name) return entry.option;
    return std::nullopt;
}

bool is_batch_only_option(std::string_view arg) {
    const std::optional<BatchOption> option = find_batch_option(arg.substr(0, arg.find('=')));
    return option && *option != BatchOption::Batch;
}

ParsedArguments parse_batch_arguments(int argc, const char* const* argv) {
    return Parser(argc, argv).run();
}

std::string batch_usage_hint() {
    return "usage: " + std::string(kUsage) + "Try 'corvelmender --help' for more.\n";
}

std::string batch_help_text() {
    return "Corvel Mender rewrites the retention codes of kind \"S\" with calculation type \"M\"\n"
           "in the Dorvask databases at version 500A, keeping their nine descriptive fields.\n"
           "\n"
           "usage: corvelmender [/T...]                  the windows\n"
           "       " +
           std::string(kUsage) +
           "       corvelmender --help | --version\n"
           "\n"
           "The batch front end runs the same start-up as the windows: it refuses to start while\n"
           "other users work in the product, logs the user in (one try), requires level 9 in\n"
           "STANDARD and tests that the database is available. It needs no display.\n"
           "\n"
           "  --user ID           the user id to log in with, looked up exactly as typed\n"
           "  --password-stdin    read the password from the first line of standard input;\n"
           "                      without it the password is asked for without echo, which\n"
           "                      needs standard input to be a terminal. There is no --password\n"
           "                      option: a password is never taken from the command line.\n"
           "  --list              print the databases that can be fixed, one a line\n"
           "  --all               fix every listed database\n"
           "  --database NAME     fix this listed database (repeatable; letter case and\n"
           "                      trailing blanks do not matter). Every name is checked against\n"
           "                      the list before anything changes; an unknown name ends the run\n"
           "                      with status 2.\n"
           "  --dry-run           walk read-only and print each database and each retention\n"
           "                      code that a fix would rewrite; writes no record and no log\n"
           "  --log PATH          the fix log (default: corvelmender.log in the program's\n"
           "                      directory, or in the current directory where the program's\n"
           "                      directory cannot be written); ignored by --list and --dry-run\n"
           "  --jobs N            fix up to N databases at the same time, each on an engine\n"
           "                      connection of its own (default 1; 0: one per processor\n"
           "                      core). The fix log, the output and the exit status are\n"
           "                      those of one job: database by database, in list order\n"
           "  --quiet             show no progress line\n"
           "  /T[0-6CAI]          start the engine's trace, as the windows do (/T/D too)\n"
           "\n"
           "Messages go to standard error; on a terminal, standard error also shows a progress\n"
           "line (databases done, records examined and rewritten, rate, time left) unless\n"
           "--quiet is given. SIGINT or SIGTERM lets each database in hand finish, starts no\n"
           "other and names those not fixed. Back up first: zelio backup DIR PREFIX DEST.\n"
           "\n"
           "Exit status: 0 every chosen database fixed (or listed, or checked), 1 some database\n"
           "not fixed, 2 usage (also an unknown database name), 3 refused (other users working,\n"
           "login, level, database unavailable), 4 no engine or no connection.\n"
           "\n"
           "Environment: ZELIO_DATA_ROOT (where relative database directories lie), ZELIO_LIBRARY\n"
           "(the engine library, default libzelio32.so beside the program), ZELIO_TRACE_FILE.\n";
}

}  // namespace corvel::cli
