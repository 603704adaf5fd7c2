// The batch command line on arbitrary arguments (NUL separates them in the input): the parser
// accepts only complete requests, its error is one line, and a value given to --password never
// shows in it.
#include <string>
#include <vector>

#include "cli/batch_options.h"
#include "fuzz/fuzz_support.h"

using corvel::cli::BatchOptions;
using corvel::fuzz::Input;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input input(data, size);
    std::vector<std::string> arguments{"corvelmender"};
    while (!input.empty() && arguments.size() < 64) arguments.push_back(input.until('\0'));
    std::vector<const char*> argv;
    for (const std::string& a : arguments) argv.push_back(a.c_str());

    const auto parsed =
        corvel::cli::parse_batch_arguments(static_cast<int>(argv.size()), argv.data());
    const BatchOptions& o = parsed.options;
    const std::string& error = parsed.error;

    FUZZ_CHECK(error.find('\n') == std::string::npos && error.find('\r') == std::string::npos,
               error);
    // The error does not depend on what follows "--password=": the same command line with other
    // values there gives the same error.
    std::vector<std::string> changed = arguments;
    for (std::string& a : changed) {
        if (a.starts_with("--password=")) a = "--password=" + std::string(a.size() % 7, '#');
    }
    std::vector<const char*> changed_argv;
    for (const std::string& a : changed) changed_argv.push_back(a.c_str());
    const auto reparsed = corvel::cli::parse_batch_arguments(static_cast<int>(changed_argv.size()),
                                                             changed_argv.data());
    FUZZ_CHECK(reparsed.error == error, error + " / " + reparsed.error);
    if (!error.empty() || o.help || o.version) return 0;
    FUZZ_CHECK(o.batch && !o.user.empty() && o.action != BatchOptions::Action::None, "complete");
    FUZZ_CHECK((o.action == BatchOptions::Action::Databases) == !o.databases.empty(), "databases");
    FUZZ_CHECK(!(o.dry_run && o.action == BatchOptions::Action::List), "dry run of a list");
    FUZZ_CHECK(!o.log_path || !o.log_path->empty(), "log path");
    for (std::wstring s : o.switches) {
        // "/T/D": a trailing "/D" is taken as the windows take it.
        if (s.size() > 2 && s.ends_with(L"/D")) s.resize(s.size() - 2);
        FUZZ_CHECK(s.size() >= 2 && s[0] == L'/' && s.find(L'/', 1) == std::wstring::npos,
                   "a switch is '/', a letter and no other '/' but a trailing /D");
    }
    return 0;
}
