#include "tests/cli/batch_fixture.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/support/temp_dir.h"
#include "tests/support/test_database.h"

namespace corvel::test {
namespace {

Placed at(int offset, int length, const std::string& value) {
    std::string text = value.substr(0, std::min<std::size_t>(value.size(), std::size_t(length)));
    text.resize(std::size_t(length), ' ');
    return Placed{offset, text};
}

// The fields the fix keeps: (offset, length).
constexpr std::pair<int, int> kKept[] = {{0, 1},    {1, 10},   {11, 70},  {81, 255}, {336, 1},
                                         {346, 30}, {376, 30}, {412, 20}, {512, 6}};

std::string pad_number(int n, int width) {
    std::string s = std::to_string(n);
    return std::string(std::size_t(std::max<int>(0, width - int(s.size()))), '0') + s;
}

std::string upper(std::string s) {
    for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string trimmed(std::string s) {
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

}  // namespace

std::string mixed_code_record(const std::string& code_prefix, int i) {
    static const char* kinds[] = {"S", "S", "s", "P", "R", "S", "S"};
    static const char* calcs[] = {"M", "m", "X", " ", "M", "M", "Q"};
    const std::string n = pad_number(i, 5);
    return make_record({
        at(0, 1, kinds[i % 7]),
        at(1, 10, code_prefix + n),
        at(11, 70, "Description of " + code_prefix + n),
        at(81, 255, "Remarks " + n + " that run on for a while"),
        at(336, 1, calcs[(i / 7 + i) % 7]),
        at(337, 4, "0007"),
        at(341, 4, "0010"),
        at(345, 1, "Y"),
        at(346, 30, "Sentence " + n),
        at(376, 30, "Custody " + n),
        at(406, 3, "ABC"),
        at(409, 1, "Z"),
        at(410, 2, "12"),
        at(412, 20, "Source " + n),
        at(432, 1, "Q"),
        at(433, 1, "R"),
        at(512, 6, pad_number(i * 7 % 1000000, 6)),
        at(600, 8, "TRAILING"),
    });
}

bool qualifies(const std::string& record) {
    return upper(record.substr(0, 1)) == "S" && upper(record.substr(336, 1)) == "M";
}

std::string fixed_record(const std::string& record) {
    std::string fixed(record.size(), ' ');
    for (const auto& [offset, length] : kKept)
        fixed.replace(std::size_t(offset), std::size_t(length),
                      record.substr(std::size_t(offset), std::size_t(length)));
    return fixed;
}

std::string code_of(const std::string& record) {
    return trimmed(record.substr(1, 10));
}

LoggedCodes codes_in_log(const std::string& log) {
    LoggedCodes result;
    std::istringstream lines(log);
    std::string line;
    std::string current;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::string a = "\tFixing ", a_end = " Database";
        const std::string b = "\t\tFixing ", b_end = " retention code";
        if (line.starts_with(b) && line.ends_with(b_end)) {
            result.codes[current].push_back(
                line.substr(b.size(), line.size() - b.size() - b_end.size()));
        } else if (line.starts_with(a) && line.ends_with(a_end)) {
            current = line.substr(a.size(), line.size() - a.size() - a_end.size());
            result.order.push_back(current);
            result.codes[current];
        }
    }
    return result;
}

LoggedCodes codes_in_dry_run(const std::string& out) {
    LoggedCodes result;
    std::istringstream lines(out);
    std::string line;
    std::string current;
    while (std::getline(lines, line)) {
        if (line.starts_with("\t")) {
            result.codes[current].push_back(line.substr(1));
        } else {
            current = line;
            result.order.push_back(current);
            result.codes[current];
        }
    }
    return result;
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string session_on_line(const std::string& out, const std::string& name) {
    for (const std::string& line : lines_of(out)) {
        std::smatch match;
        if (line.starts_with(name + ": ") &&
            std::regex_search(line, match, std::regex(", history session ([0-9]+)$")))
            return match[1];
    }
    return "";
}

std::vector<ListedSession> listed_sessions(const Installation& installation,
                                           const BatchDatabase& db) {
    std::vector<ListedSession> sessions;
    const std::vector<std::string> lines =
        lines_of(installation.zelio({"history", db.directory, db.prefix}));
    // A heading and a row per session, the cells two blanks or more apart; or one line saying
    // that there are none.
    if (lines.size() < 2) return sessions;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::regex apart(" {2,}");
        std::vector<std::string> cells(
            std::sregex_token_iterator(lines[i].begin(), lines[i].end(), apart, -1),
            std::sregex_token_iterator());
        EXPECT_EQ(cells.size(), 8u) << lines[i];
        cells.resize(8);
        sessions.push_back(ListedSession{cells[0], cells[1], cells[2], cells[3], cells[4], cells[5],
                                         cells[6], cells[7]});
    }
    return sessions;
}

void add_batch_databases(Installation& installation, std::vector<BatchDatabase>* databases) {
    installation.add_user("ADMIN", "demo").add_user("CLERK", "clerk", "5");
    installation.add_user("KEEPER", "Zq7Secret");
    *databases = {
        {"STANDARD", "data", "std", "500A", true, {}},
        {"ARCHIVE", "arch", "arc", "500a", true, {}},
        {"LEGAL", "dbs/legal", "leg", "500A", true, {}},
        {"OLD", "old", "old", "400A", false, {}},
    };
    int count = 40;
    for (BatchDatabase& db : *databases) {
        for (int i = 0; i < count; ++i) db.codes.push_back(mixed_code_record(db.prefix, i));
        count += 13;
        if (db.name != "STANDARD")
            installation.add_database(db.name, db.directory, db.prefix, db.version);
        installation.add_records(db.directory, db.prefix, "CODE", db.codes);
    }
    installation.add_database("GONE", "gone", "gon", "500A", /*create=*/false);
}

bool batch_programs_built(std::string* missing) {
    for (const char* program : {"corvelmender", "zelio", "libzelio32.so", "libzelipc32.so"}) {
        if (!std::filesystem::exists(bin_path(program))) {
            *missing = program;
            return false;
        }
    }
    return true;
}

void BatchTest::SetUp() {
    std::string missing;
    if (!batch_programs_built(&missing)) GTEST_SKIP() << missing << " is not built";
    prepare(installation_);
    if (IsSkipped() || HasFatalFailure()) return;
    add_batch_databases(installation_, &databases_);
    installation_.build();
}

Environment BatchTest::environment(const Environment& changes) const {
    Environment env = installation_.environment();
    // No display of any kind: the batch needs none.
    env["DISPLAY"] = std::nullopt;
    env["WAYLAND_DISPLAY"] = std::nullopt;
    env["QT_QPA_PLATFORM"] = std::nullopt;
    for (const auto& [name, value] : changes) env[name] = value;
    return env;
}

ProcessResult BatchTest::run(const std::filesystem::path& program,
                             const std::vector<std::string>& args, const std::string& input,
                             const Environment& env) const {
    std::vector<std::string> argv{program.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_process(argv, environment(env), input);
}

ProcessResult BatchTest::batch(const std::vector<std::string>& args, const std::string& input,
                               const Environment& env) const {
    std::vector<std::string> all{"--batch"};
    all.insert(all.end(), args.begin(), args.end());
    return run(bin_path("corvelmender"), all, input, env);
}

std::map<std::string, std::string> BatchTest::database_bytes() const {
    std::map<std::string, std::string> bytes;
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(installation_.data_root())) {
        const std::string path = entry.path().string();
        if (entry.is_regular_file() && (path.ends_with(".sqlite") || path.ends_with(".sqlite-wal")))
            bytes[path] = read_file(entry.path());
    }
    return bytes;
}

std::vector<std::string> BatchTest::stored_codes(const BatchDatabase& db) const {
    return stored_records(installation_.data_root() / db.directory, db.prefix, "CODE");
}

const BatchDatabase& BatchTest::database(const std::string& name) const {
    for (const BatchDatabase& db : databases_)
        if (db.name == name) return db;
    throw std::runtime_error("no database " + name);
}

std::string BatchTest::log_path(const std::string& name) const {
    return (installation_.root() / name).string();
}

BackgroundBatch::BackgroundBatch(const std::vector<std::string>& args, const Environment& env) {
    std::vector<std::string> argv{bin_path("corvelmender").string(), "--batch"};
    argv.insert(argv.end(), args.begin(), args.end());
    int in[2];
    if (pipe(in) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
        for (const auto& [name, value] : env) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
        dup2(in[0], 0);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        close(in[0]);
        close(in[1]);
        std::vector<char*> raw;
        for (std::string& a : argv) raw.push_back(a.data());
        raw.push_back(nullptr);
        execv(raw[0], raw.data());
        _exit(127);
    }
    close(in[0]);
    const std::string password = "demo\n";
    if (write(in[1], password.data(), password.size()) < 0) throw std::runtime_error("write");
    close(in[1]);
}

BackgroundBatch::~BackgroundBatch() {
    if (!reaped_) {
        kill(pid_, SIGKILL);
        wait();
    }
}

bool BackgroundBatch::running() {
    if (reaped_) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
        reaped_ = true;
        status_ = status;
    }
    return !reaped_;
}

void BackgroundBatch::kill_hard() {
    kill(pid_, SIGKILL);
}

int BackgroundBatch::wait() {
    if (!reaped_) {
        waitpid(pid_, &status_, 0);
        reaped_ = true;
    }
    return WIFSIGNALED(status_) ? 128 + WTERMSIG(status_) : WEXITSTATUS(status_);
}

// Everything the child needs is made before the fork.
Background::Background(const std::filesystem::path& dir, const std::vector<std::string>& argv,
                       const Environment& env, const std::string& input)
    : out_(dir / "background.out"), err_(dir / "background.err") {
    const std::filesystem::path in = dir / "background.in";
    std::ofstream(in) << input;
    std::map<std::string, std::string> variables;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const size_t eq = entry.find('=');
        if (eq != std::string::npos) variables[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [name, value] : env) {
        if (value)
            variables[name] = *value;
        else
            variables.erase(name);
    }
    std::vector<std::string> entries;
    for (const auto& [name, value] : variables) entries.push_back(name + "=" + value);
    std::vector<char*> envp, args;
    for (std::string& e : entries) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_copy = argv;
    for (std::string& a : argv_copy) args.push_back(a.data());
    args.push_back(nullptr);
    const int in_fd = ::open(in.c_str(), O_RDONLY | O_CLOEXEC);
    const int out_fd = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int err_fd = ::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (in_fd < 0 || out_fd < 0 || err_fd < 0) throw std::runtime_error("background files");
    pid_ = ::fork();
    if (pid_ == 0) {
        ::dup2(in_fd, 0);
        ::dup2(out_fd, 1);
        ::dup2(err_fd, 2);
        ::execve(args[0], args.data(), envp.data());
        ::_exit(127);
    }
    ::close(in_fd);
    ::close(out_fd);
    ::close(err_fd);
    if (pid_ < 0) throw std::runtime_error("fork");
}

Background::~Background() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

bool Background::await_stopped() {
    for (int i = 0; i < 2000; ++i) {
        std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), {});
        const size_t paren = text.rfind(')');
        if (paren == std::string::npos || paren + 2 >= text.size()) return false;
        const char state = text[paren + 2];
        if (state == 'T') return true;
        if (state == 'Z') return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

void Background::signal(int number) {
    ::kill(pid_, number);
}

ProcessResult Background::resume_and_wait() {
    ::kill(pid_, SIGCONT);
    return reap();
}

ProcessResult Background::resume_to_the_end() {
    do {
        ::kill(pid_, SIGCONT);
    } while (await_stopped());
    return reap();
}

ProcessResult Background::reap() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    ProcessResult r;
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = read_file(out_);
    r.err = read_file(err_);
    return r;
}

std::string comparable_output(std::string text, const Installation& installation) {
    text = std::regex_replace(text, std::regex("[0-9]{2}-[A-Za-z]{3}-[0-9]{2} [0-9]{2}:[0-9]{2}"),
                              "DD-Mon-YY HH:MM");
    const std::string root = installation.root().string();
    for (size_t at; (at = text.find(root)) != std::string::npos;)
        text.replace(at, root.size(), "ROOT");
    return text;
}

int codes_logged(const std::string& log) {
    int count = 0;
    for (const auto& [name, codes] : codes_in_log(read_file(log)).codes)
        count += static_cast<int>(codes.size());
    return count;
}

int expect_consistent_after_kill(const std::vector<BatchDatabase>& databases,
                                 const std::string& log,
                                 const std::function<StoredState(const BatchDatabase&)>& state_of) {
    const LoggedCodes logged = codes_in_log(read_file(log));
    int fixed = 0;
    for (const BatchDatabase& db : databases) {
        SCOPED_TRACE(db.name);
        // The records as loaded and as fixed, by key.
        std::map<std::string, std::string> loaded, by_code;
        for (const std::string& r : db.codes) {
            loaded[r.substr(0, 11)] = r;
            by_code[code_of(r)] = r.substr(0, 11);
        }
        const StoredState state = state_of(db);
        EXPECT_EQ(state.codes.size(), loaded.size());
        std::set<std::string> fixed_keys;
        for (const std::string& stored : state.codes) {
            const auto was = loaded.find(stored.substr(0, 11));
            if (was == loaded.end()) {
                ADD_FAILURE() << "a record that was never loaded: " << code_of(stored);
                continue;
            }
            if (stored == was->second) continue;
            EXPECT_EQ(stored, fixed_record(was->second)) << "torn: " << code_of(stored);
            fixed_keys.insert(was->first);
            ++fixed;
        }
        // The log names only rewrites that are in the database.
        const auto lines = logged.codes.find(db.name);
        if (lines != logged.codes.end()) {
            for (const std::string& code : lines->second) {
                const auto key = by_code.find(code);
                if (key == by_code.end()) {
                    ADD_FAILURE() << "the log names an unknown code " << code;
                    continue;
                }
                EXPECT_EQ(fixed_keys.count(key->second), 1u)
                    << "the log names " << code << " as fixed, but its record is not";
            }
        }
        // The history holds every rewrite in the database, and nothing else.
        std::set<std::string> in_history;
        for (const auto& [key, after] : state.history) {
            const auto was = loaded.find(key);
            if (was == loaded.end()) {
                ADD_FAILURE() << "a history row of an unknown key";
                continue;
            }
            EXPECT_EQ(after, fixed_record(was->second)) << code_of(was->second);
            EXPECT_EQ(fixed_keys.count(key), 1u)
                << "the history holds a rewrite of " << code_of(was->second)
                << " that the database does not";
            in_history.insert(key);
        }
        for (const std::string& key : fixed_keys)
            EXPECT_EQ(in_history.count(key), 1u)
                << code_of(loaded[key]) << " is fixed but not in the history";
    }
    return fixed;
}

}  // namespace corvel::test
