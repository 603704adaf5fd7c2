#include "tests/support/installation.h"

#include <fcntl.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "codepage/cp1252.h"
#include "tests/support/process.h"
#include "tests/support/test_database.h"

extern char** environ;

namespace corvel::test {
namespace {

std::string field(std::string_view text, std::size_t width) {
    std::string out(text.substr(0, std::min(text.size(), width)));
    out.resize(width, ' ');
    return out;
}

std::string trimmed_record(std::string record) {
    record.erase(record.find_last_not_of(' ') + 1);
    return record;
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

std::string uid_record(std::string_view user_id, std::string_view password) {
    return make_record({{0, field(user_id, 30)}, {60, field(password, 10)}});
}

std::string udb_record(std::string_view user_id, std::string_view database,
                       std::string_view level) {
    return make_record(
        {{0, field(user_id, 30)}, {30, field(database, 10)}, {50, field(level, 10)}});
}

std::string db_record(std::string_view name, std::string_view directory, std::string_view prefix) {
    return make_record({{0, field(name, 10)}, {10, field(directory, 46)}, {116, field(prefix, 3)}});
}

std::string conf_record(std::string_view key, std::string_view version) {
    return make_record({{0, field(key, 3)}, {438, field(version, 4)}});
}

Installation::Installation() {
    std::filesystem::create_directories(data_root());
    std::filesystem::create_directories(program_dir());
    database("data", "std");
    add_records("data", "std", "DB", {db_record("STANDARD", "data", "std")});
    add_records("data", "std", "CONF", {conf_record("C00", "500A")});
}

Installation::~Installation() {
    for (const auto& [name, value] : saved_environment_) {
        if (value) {
            ::setenv(name.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name.c_str());
        }
    }
}

Installation::Database& Installation::database(std::string_view directory,
                                               std::string_view prefix) {
    for (Database& db : databases_) {
        if (db.directory == directory && db.prefix == prefix) return db;
    }
    databases_.push_back(Database{std::string(directory), std::string(prefix), {}});
    return databases_.back();
}

Installation& Installation::add_user(std::string_view id, std::string_view password,
                                     std::optional<std::string_view> standard_level) {
    add_records("data", "std", "UID", {uid_record(id, password)});
    if (standard_level) add_level(id, "STANDARD", *standard_level);
    return *this;
}

Installation& Installation::add_level(std::string_view user_id, std::string_view database,
                                      std::string_view level) {
    return add_records("data", "std", "UDB", {udb_record(user_id, database, level)});
}

Installation& Installation::add_database(std::string_view name, std::string_view directory,
                                         std::string_view prefix, std::string_view version,
                                         bool create) {
    add_records("data", "std", "DB", {db_record(name, directory, prefix)});
    if (!create) return *this;
    Database& db = database(directory, prefix);
    if (!version.empty()) db.files["CONF"].push_back(conf_record("C00", version));
    return *this;
}

Installation& Installation::add_records(std::string_view directory, std::string_view prefix,
                                        std::string_view code, std::vector<std::string> records) {
    auto& file = database(directory, prefix).files[std::string(code)];
    for (std::string& record : records) file.push_back(std::move(record));
    return *this;
}

void Installation::build() {
    int batch = 0;
    for (const Database& db : databases_) {
        // The tool takes names in UTF-8, as they are typed; the DB records hold them in
        // Windows-1252.
        const std::string dir = cp1252_to_utf8(db.directory), pre = cp1252_to_utf8(db.prefix);
        zelio({"create", dir, pre});
        for (const auto& [code, records] : db.files) {
            if (records.empty()) continue;
            const auto input = root() / ("load-" + std::to_string(++batch) + ".txt");
            {
                std::ofstream out(input, std::ios::binary);
                for (const std::string& record : records)
                    out << cp1252_to_utf8(trimmed_record(record)) << '\n';
            }
            zelio({"load", dir, pre, code, input.string()});
            std::filesystem::remove(input);
        }
    }
}

void Installation::remove_file(std::string_view directory, std::string_view prefix,
                               std::string_view code) {
    const std::string path = database_file(directory, prefix).string();
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        const std::string why = db != nullptr ? sqlite3_errmsg(db) : "out of memory";
        sqlite3_close(db);
        throw std::runtime_error("cannot open " + path + ": " + why);
    }
    const std::string name(code);
    const std::string sql = "DELETE FROM zelio_files WHERE code = '" + name +
                            "' AND subtype = 0; DROP TABLE \"" + name + "\";";
    char* error = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    const std::string why = error != nullptr ? error : "";
    sqlite3_free(error);
    sqlite3_close(db);
    if (rc != SQLITE_OK) throw std::runtime_error(sql + ": " + why);
}

void Installation::write_ini(std::string_view text) const {
    std::ofstream out(program_dir() / "DORWIN.INI", std::ios::binary);
    out << text;
}

std::filesystem::path Installation::install_program(std::string_view name) const {
    const auto target = program_dir() / name;
    std::filesystem::copy_file(bin_path(name), target,
                               std::filesystem::copy_options::overwrite_existing);
    return target;
}

std::filesystem::path Installation::database_file(std::string_view directory,
                                                  std::string_view prefix) const {
    return data_root() / cp1252_to_utf8(directory) / (cp1252_to_utf8(prefix) + ".sqlite");
}

Installation& Installation::set_variable(std::string name, std::optional<std::string> value) {
    variables_[std::move(name)] = std::move(value);
    return *this;
}

Environment Installation::environment() const {
    Environment env = {
        {"ZELIO_DATA_ROOT", data_root().string()},
        {"ZELIO_TRACE_FILE", trace_file().string()},
        {"XDG_RUNTIME_DIR", runtime_dir().string()},
        {"ZELIO_LIBRARY", bin_path("libzelio32.so").string()},
        {"ZELIPC_LIBRARY", bin_path("libzelipc32.so").string()},
    };
    for (const auto& [name, value] : variables_) env[name] = value;
    return env;
}

void Installation::use_in_this_process() {
    for (const auto& [name, value] : environment()) {
        if (saved_environment_.count(name) == 0) {
            const char* old = std::getenv(name.c_str());
            saved_environment_[name] =
                old != nullptr ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
}

std::string Installation::zelio(const std::vector<std::string>& args) const {
    std::vector<std::string> argv{bin_path("zelio").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    const ProcessResult result = run_process(argv, environment());
    if (result.exit_code != 0) {
        std::string command;
        for (const std::string& arg : argv) command += arg + " ";
        throw std::runtime_error(command + "ended with " + std::to_string(result.exit_code) + ": " +
                                 result.out + result.err);
    }
    return result.out;
}

std::string Installation::trace() const {
    return read_file(trace_file());
}

std::vector<std::string> Installation::trace_texts(std::optional<int> level) const {
    // Each line: time, process id, "L" and the level, then the text.
    std::vector<std::string> texts;
    std::istringstream lines(trace());
    std::string line;
    while (std::getline(lines, line)) {
        const auto time_end = line.find(' ');
        const auto pid_end =
            time_end == std::string::npos ? time_end : line.find(' ', time_end + 1);
        const auto level_end = pid_end == std::string::npos ? pid_end : line.find(' ', pid_end + 1);
        if (level_end == std::string::npos) {
            if (!level) texts.push_back(line);
            continue;
        }
        if (level &&
            line.substr(pid_end + 1, level_end - pid_end - 1) != "L" + std::to_string(*level))
            continue;
        texts.push_back(line.substr(level_end + 1));
    }
    return texts;
}

FileHolder::FileHolder(const Installation& installation, std::string_view directory,
                       std::string_view prefix, std::string_view code, bool exclusive) {
    std::vector<std::string> args{bin_path("zelio").string(), "hold", std::string(directory),
                                  std::string(prefix), std::string(code)};
    if (exclusive) args.emplace_back("--exclusive");
    std::vector<std::string> env;
    const Environment changes = installation.environment();
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        if (changes.count(std::string(text.substr(0, text.find('=')))) == 0) env.emplace_back(text);
    }
    for (const auto& [name, value] : changes)
        if (value) env.push_back(name + "=" + *value);
    std::vector<char*> argv_ptrs;
    for (std::string& a : args) argv_ptrs.push_back(a.data());
    argv_ptrs.push_back(nullptr);
    std::vector<char*> env_ptrs;
    for (std::string& e : env) env_ptrs.push_back(e.data());
    env_ptrs.push_back(nullptr);

    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    if (pid_ == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::execve(argv_ptrs[0], argv_ptrs.data(), env_ptrs.data());
        ::_exit(127);
    }
    ::close(out[1]);
    std::string said;
    char buffer[256];
    while (said.find('\n') == std::string::npos) {
        pollfd wait_for{out[0], POLLIN, 0};
        if (::poll(&wait_for, 1, 10000) <= 0) break;
        const ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n <= 0) break;
        said.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    if (said.find("holding") == std::string::npos) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        throw std::runtime_error("zelio hold " + std::string(code) + " did not hold: " + said);
    }
}

FileHolder::~FileHolder() {
    ::kill(pid_, SIGTERM);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace corvel::test
