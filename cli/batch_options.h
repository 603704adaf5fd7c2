// The batch command line, parsed without side effects.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvel::cli {

struct BatchOptions {
    enum class Action { None, List, All, Databases };

    bool batch = false;
    bool help = false;
    bool version = false;
    std::wstring user;
    bool password_stdin = false;
    std::optional<std::wstring> log_path;  // unset: the default fix-log path
    Action action = Action::None;
    std::vector<std::wstring> databases;  // --database names as given, in order
    bool dry_run = false;
    // Databases fixed at the same time, each on an engine connection of its own; 0 asks for one
    // per core this process may run on.
    unsigned jobs = 1;
    bool quiet = false;  // no progress line
    // The program's own switches ("/T...", "/D", "/X..."), in order: they make Main's command
    // line, so that a path or a name given to an option can never turn the trace on.
    std::vector<std::wstring> switches;
};

// The options of the batch front end beside the program's own switches; --help and --version
// are answered before any of them is looked at.
enum class BatchOption {
    Batch,
    Password,
    PasswordStdin,
    DryRun,
    List,
    All,
    User,
    Log,
    Database,
    Jobs,
    Quiet
};

struct BatchOptionName {
    std::string_view name;
    BatchOption option;
};

inline constexpr BatchOptionName kBatchOptionNames[] = {
    {"--batch", BatchOption::Batch},
    {"--password", BatchOption::Password},
    {"--password-stdin", BatchOption::PasswordStdin},
    {"--dry-run", BatchOption::DryRun},
    {"--list", BatchOption::List},
    {"--all", BatchOption::All},
    {"--user", BatchOption::User},
    {"--log", BatchOption::Log},
    {"--database", BatchOption::Database},
    {"--jobs", BatchOption::Jobs},
    {"--quiet", BatchOption::Quiet},
};

// The most jobs a run takes, whatever it is asked: each is an engine connection (a server
// session) and a thread.
inline constexpr unsigned kMaxJobs = 64;

// The option that `name` (an argument without its "=value") is, if it is one.
std::optional<BatchOption> find_batch_option(std::string_view name);

// Whether `arg` (with or without "=value") is an option that only the batch takes: one of the
// table's but --batch, which chooses the batch itself.
bool is_batch_only_option(std::string_view arg);

struct ParsedArguments {
    BatchOptions options;
    std::string error;  // empty when the command line is usable; else one line, no password in it
};

// Reads argv[1..argc-1]. --help or --version anywhere make the rest unchecked.
ParsedArguments parse_batch_arguments(int argc, const char* const* argv);

// The text of --help, and the one-line hint printed after a usage error.
std::string batch_help_text();
std::string batch_usage_hint();

}  // namespace corvel::cli
