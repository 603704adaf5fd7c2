// zelio: the record engine's admin tool. Exit status 0 done, 1 failed (for undo also: something
// was left as it is), 2 wrong usage.
#include <cstdint>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "tools/commands.h"

namespace {

struct Command {
    const char* name;
    const char* usage;
    const char* help;
    size_t min_args;
    size_t max_args;
    bool takes_exclusive;
    bool takes_to = false;       // --to sqlite|postgresql, required
    bool takes_history = false;  // --session ID or --prune-before DATE
    bool takes_dry_run = false;  // --dry-run
};

constexpr Command kCommands[] = {
    {"create", "create DIR PREFIX",
     "Creates the database that DIR and PREFIX select with every file of the file table, empty\n"
     "(on SQLite the file DIR/PREFIX.sqlite; missing directories are made). An existing\n"
     "database is never replaced.",
     2, 2, false},
    {"files", "files DIR PREFIX",
     "Lists the files of the database: table, code, sub-type, key length, records.", 2, 2, false},
    {"load", "load DIR PREFIX CODE [FILE]",
     "Adds the records of FILE (else standard input) to file CODE (PL_1 for PL of sub-type 1),\n"
     "one record a line, UTF-8, stored in Windows-1252. All lines or none: a bad line or a\n"
     "duplicate key writes nothing and names the line.",
     3, 4, false},
    {"dump", "dump DIR PREFIX CODE",
     "Prints the records of file CODE in key order, one a line, UTF-8, without trailing blanks.", 3,
     3, false},
    {"hold", "hold DIR PREFIX CODE [--exclusive]",
     "Opens file CODE through the engine as a working user does, prints \"holding CODE\" and\n"
     "keeps it open until killed.",
     3, 3, true},
    {"backup", "backup DIR PREFIX DEST",
     "Copies the database to DEST, which must not exist yet, while others go on working: a new\n"
     "SQLite database file DEST from one snapshot of the database, on either storage (on SQLite\n"
     "an online backup). On postgresql this is a portable copy of one database; back up the\n"
     "server database as a whole with pg_dump.",
     3, 3, false},
    {"copy", "copy --to sqlite|postgresql (DIR PREFIX | --all)",
     "Copies a database between the storages, whatever ZELIO_STORAGE says. --to postgresql\n"
     "copies the SQLite database DIR/PREFIX.sqlite into the server that libpq's environment\n"
     "(PGHOST, PGSERVICE, ...) names, catalogued under DIR and PREFIX, and marks the file as\n"
     "moved: the engine on SQLite then refuses it and says where it went, and it is not copied\n"
     "a second time under another name. --to sqlite copies that database from the server into\n"
     "the new file DIR/PREFIX.sqlite, or back into the file it was moved from, which then takes\n"
     "the server's records and is live again. Any other existing target is refused. The copy\n"
     "appears whole with every record, byte for byte, or not at all (on the server one\n"
     "transaction). Each file is read in one snapshot: copy while nobody works on the database.\n"
     "It needs write access to the SQLite file, which it marks.\n"
     "--all copies the standard database (data/std) and every database its DB records name,\n"
     "each once however many records name it, and says what became of each; run again, it\n"
     "copies what is left. Exit status 0 when every database named is copied.",
     0, 2, false, true},
    {"history", "history DIR PREFIX [--session ID | --prune-before DATE]",
     "Lists the sessions of the database's history, oldest first: each engine connection that\n"
     "rewrote records, with when it began (UTC), the user id it gave, the system user, host,\n"
     "program, process id and its number of rewrites. --session ID lists the rewrites of session\n"
     "ID in the order they were made: time, file and key (bytes that cannot be shown as \\xNN).\n"
     "--prune-before DATE (YYYY-MM-DD or \"YYYY-MM-DD HH:MM:SS\", UTC) removes every session that\n"
     "began before DATE with its rewrites, in one transaction, and says how many; while a fix or\n"
     "an undo of the database runs, it removes nothing and fails.",
     2, 2, false, false, true},
    {"undo", "undo DIR PREFIX SESSION [--dry-run]",
     "Puts back, through the engine as a working user, each record that session SESSION rewrote\n"
     "as it was before, newest rewrite first: each record is fetched with a record lock and\n"
     "rewritten (committed at once) only while it holds exactly what the session wrote. A record\n"
     "changed since, removed, locked by another user, or of the UID file (whose images are never\n"
     "kept) is left as it is and named with the reason. The undo is a session of the history\n"
     "itself, so it can be undone; run again, it changes nothing. --dry-run takes the same locks\n"
     "and makes the same checks but rewrites nothing. Exit status 0 when every record is as it\n"
     "was before the session, 1 when something was left or the undo could not start (as while\n"
     "a fix, another undo or a prune of the database runs).",
     3, 3, false, false, false, true},
};

// A session id: a positive decimal number.
bool parse_session(const std::string& text, int64_t* id) {
    if (text.empty() || text.size() > 18 ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    *id = std::stoll(text);
    return *id > 0;
}

constexpr const char* kRoot =
    "DIR is resolved as the engine resolves it: '\\' reads as '/', a relative DIR lies under\n"
    "$ZELIO_DATA_ROOT when that is set, else under the current directory.\n"
    "ZELIO_STORAGE picks the storage, sqlite (the default) or postgresql; without it, a line\n"
    "\"storage = ...\" in zelio.conf of the data root does.";

void print_overview(std::ostream& out) {
    out << "usage: zelio COMMAND ARGS... (zelio COMMAND --help for more)\n";
    for (const Command& c : kCommands) out << "  zelio " << c.usage << '\n';
    out << kRoot << '\n';
}

int usage_error(const Command& c, const std::string& message) {
    std::cerr << "zelio " << c.name << ": " << message << "\nusage: zelio " << c.usage << '\n';
    return 2;
}

struct Options {
    bool exclusive = false;
    bool dry_run = false;
    bool all = false;  // copy --all
    std::string to;
    std::string session;       // --session
    std::string prune_before;  // --prune-before
};

int run(const Command& c, const std::vector<std::string>& args, const Options& o) {
    using namespace zelio::tool;
    std::string name = c.name;
    if (name == "history") {
        int64_t id = 0;
        if (!o.session.empty()) {
            if (!parse_session(o.session, &id)) {
                return usage_error(c, "--session needs a session number, not " + o.session);
            }
            return history_session(args[0], args[1], id);
        }
        if (!o.prune_before.empty()) return history_prune(args[0], args[1], o.prune_before);
        return history(args[0], args[1]);
    }
    if (name == "undo") {
        int64_t id = 0;
        if (!parse_session(args[2], &id)) {
            return usage_error(c, "SESSION is a session number, not " + args[2]);
        }
        return undo(args[0], args[1], id, o.dry_run);
    }
    bool exclusive = o.exclusive;
    const std::string& to = o.to;
    if (name == "create") return create(args[0], args[1]);
    if (name == "files") return files(args[0], args[1]);
    if (name == "load") return load(args[0], args[1], args[2], args.size() > 3 ? args[3] : "");
    if (name == "dump") return dump(args[0], args[1], args[2]);
    if (name == "hold") return hold(args[0], args[1], args[2], exclusive);
    if (name == "copy") return o.all ? copy_all(to) : copy(to, args[0], args[1]);
    return backup(args[0], args[1], args[2]);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        print_overview(std::cerr);
        return 2;
    }
    std::string name = argv[1];
    if (name == "--help" || name == "-h" || name == "help") {
        print_overview(std::cout);
        return 0;
    }
    const Command* command = nullptr;
    for (const Command& c : kCommands) {
        if (name == c.name) command = &c;
    }
    if (command == nullptr) {
        std::cerr << "zelio: unknown command " << name << '\n';
        print_overview(std::cerr);
        return 2;
    }
    std::vector<std::string> args;
    Options o;
    bool& exclusive = o.exclusive;
    std::string& to = o.to;
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::cout << "usage: zelio " << command->usage << '\n'
                      << command->help << '\n'
                      << kRoot << '\n';
            return 0;
        }
        if (a == "--exclusive" && command->takes_exclusive) {
            exclusive = true;
        } else if (a == "--to" && command->takes_to) {
            if (++i == argc) return usage_error(*command, "--to needs sqlite or postgresql");
            to = argv[i];
            if (to != "sqlite" && to != "postgresql") {
                return usage_error(*command, "--to needs sqlite or postgresql, not " + to);
            }
        } else if ((a == "--session" || a == "--prune-before") && command->takes_history) {
            if (++i == argc || argv[i][0] == '\0') {
                return usage_error(*command, a + " needs a value");
            }
            if (!o.session.empty() || !o.prune_before.empty()) {
                return usage_error(*command, "--session and --prune-before are given once, alone");
            }
            (a == "--session" ? o.session : o.prune_before) = argv[i];
            if (a == "--prune-before" && !zelio::tool::valid_history_date(o.prune_before)) {
                return usage_error(*command,
                                   "--prune-before needs YYYY-MM-DD or \"YYYY-MM-DD "
                                   "HH:MM:SS\", not " +
                                       o.prune_before);
            }
        } else if (a == "--all" && command->takes_to) {
            o.all = true;
        } else if (a == "--dry-run" && command->takes_dry_run) {
            o.dry_run = true;
        } else if (a.size() > 1 && a[0] == '-' && a != "-") {
            return usage_error(*command, "unknown option " + a);
        } else {
            args.push_back(a);
        }
    }
    if (args.size() < command->min_args || args.size() > command->max_args ||
        (command->takes_to && args.size() != (o.all ? 0u : 2u))) {
        return usage_error(*command, "wrong number of arguments");
    }
    if (command->takes_to && to.empty()) return usage_error(*command, "--to is required");
    try {
        return run(*command, args, o);
    } catch (const std::exception& e) {
        std::cerr << "zelio " << name << ": " << e.what() << '\n';
        return 1;
    }
}
