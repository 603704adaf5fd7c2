// history_bench: what the history of rewrites costs the retention fix. The fix runs through the
// program's own path (convertdb, the record layer, the engine, the fix log) with the history on
// and with ZELIO_HISTORY=off, alternately, each run in a child process of its own on a fresh
// copy of the generated data; the database's growth per rewrite is read from the file sizes;
// then `zelio undo` of the fix's session is timed and must give the CODE table back byte for
// byte. Prints a table; nothing here is a test.
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_installation.h"
#include "bench/bench_util.h"
#include "bench/contenders.h"
#include "codepage/cp1252.h"

namespace corvel::bench {
namespace {

namespace fs = std::filesystem;

const char kUsage[] =
    "usage: history_bench [--quick] [--memory] [--sizes N,N,...] [--runs R] [--work DIR] [--keep]\n"
    "  --quick   sizes 1000,10000 and 3 runs: a run of a minute\n"
    "  --memory  instead: the peak memory of zelio load, zelio history --session and zelio\n"
    "            undo over N records, every one rewritten by one fix (default sizes\n"
    "            10000,100000,1000000)\n"
    "  --sizes   CODE records of each generated database, half of them rewritten\n"
    "            (default 100000,1000000)\n"
    "  --runs    runs of the fix with the history on and off per size (default 5 up to 100,000\n"
    "            records, 3 above); the median counts\n"
    "  --work    where the data is generated (default a new directory in $TMPDIR or /tmp)\n"
    "  --keep    leaves the generated data behind\n";

struct Options {
    bool memory = false;
    bool sizes_given = false;
    std::vector<long> sizes = {100000, 1000000};
    int runs = 0;
    fs::path work;
    bool keep = false;
};

// One run of the fix as its child reports it.
Measurement run_fix_child(const fs::path& root, const fs::path& log, bool history) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        close(pipe_fds[0]);
        if (dup2(pipe_fds[1], 1) < 0) _exit(127);
        setenv("ZELIO_HISTORY", history ? "on" : "off", 1);
        std::string args[] = {"history_bench", "--child", root.string(), log.string()};
        char* argv[] = {args[0].data(), args[1].data(), args[2].data(), args[3].data(), nullptr};
        execv("/proc/self/exe", argv);
        _exit(127);
    }
    close(pipe_fds[1]);
    std::string output;
    char buffer[256];
    ssize_t n;
    while ((n = read(pipe_fds[0], buffer, sizeof buffer)) != 0) {
        if (n > 0)
            output.append(buffer, static_cast<std::size_t>(n));
        else if (errno != EINTR)
            break;
    }
    close(pipe_fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) throw std::runtime_error("waitpid failed");
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(std::string("the fix with the history ") +
                                 (history ? "on" : "off") + " failed");
    Measurement m;
    if (std::sscanf(output.c_str(), "%lf %lf %ld %ld", &m.nanoseconds, &m.cpu_nanoseconds,
                    &m.examined, &m.rewritten) != 4)
        throw std::runtime_error("the fix's child said: " + output);
    return m;
}

int child_main(int argc, char** argv) {
    if (argc != 4) return 2;
    try {
        const Measurement m = program_fix(argv[2], argv[3]);
        std::printf("%.0f %.0f %ld %ld\n", m.nanoseconds, m.cpu_nanoseconds, m.examined,
                    m.rewritten);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "history_bench --child: %s\n", e.what());
        return 1;
    }
}

// `zelio undo DIR PREFIX SESSION` on the installation at `root`: its wall-clock and processor
// time. Throws unless it exits with 0 (every record put back).
Measurement run_undo(const fs::path& root, long session) {
    const ToolTimes t =
        run_zelio(root, {"undo", kBenchDirectory, kBenchPrefix, std::to_string(session)});
    Measurement m;
    m.nanoseconds = t.nanoseconds;
    m.cpu_nanoseconds = t.cpu_nanoseconds;
    return m;
}

// The sessions of the history of `database` (its tables as docs/engine.md describes them), each
// with its rewrites, oldest first; none when the database has no history tables.
struct StoredSession {
    long id = 0;
    long rewrites = 0;
};
std::vector<StoredSession> stored_sessions(const fs::path& database) {
    sqlite3* db = nullptr;
    std::vector<StoredSession> sessions;
    if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        throw std::runtime_error("cannot open " + database.string());
    }
    sqlite3_stmt* stmt = nullptr;
    const char* sql =
        "SELECT s.id, (SELECT count(*) FROM zelio_history_rewrites r WHERE r.session = s.id) "
        "FROM zelio_history_sessions s ORDER BY s.id";
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK) {
        while (sqlite3_step(stmt) == SQLITE_ROW)
            sessions.push_back({static_cast<long>(sqlite3_column_int64(stmt, 0)),
                                static_cast<long>(sqlite3_column_int64(stmt, 1))});
    } else if (std::strstr(sqlite3_errmsg(db), "no such table") == nullptr) {
        const std::string error = sqlite3_errmsg(db);
        sqlite3_close(db);
        throw std::runtime_error(database.string() + ": " + error);
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return sessions;
}

// The bytes of a database: its file and what its write-ahead log holds beyond it.
uintmax_t database_bytes(const fs::path& database) {
    uintmax_t bytes = fs::file_size(database);
    const fs::path wal = database.string() + "-wal";
    if (fs::exists(wal)) bytes += fs::file_size(wal);
    return bytes;
}

void restore(const fs::path& pristine, const fs::path& target) {
    for (const char* suffix : {"-wal", "-shm", ".lock"}) fs::remove(target.string() + suffix);
    fs::copy_file(pristine, target, fs::copy_options::overwrite_existing);
    sync();
}

std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string one;
    in >> one;
    return one.empty() ? "?" : one;
}

struct SizeResult {
    long records = 0, rewritten = 0;
    int runs = 0;
    double on_ns = 0, off_ns = 0;  // per record, median
    double on_cpu_ns = 0, off_cpu_ns = 0;
    uintmax_t bytes_before = 0, bytes_off = 0, bytes_on = 0, bytes_undone = 0;
    double undo_s = 0, undo_cpu_s = 0;
    std::string load_before, load_after;
};

SizeResult bench_size(const Options& o, long records) {
    const fs::path base = o.work / ("n" + std::to_string(records));
    const fs::path pristine_root = base / "pristine";
    const fs::path run_root = base / "run";
    fs::remove_all(base);
    make_fix_installation(pristine_root, records, 2);
    const fs::path relative = fs::path(kBenchDirectory) / (std::string(kBenchPrefix) + ".sqlite");
    fs::create_directories(run_root / "data");
    fs::create_directories(run_root / kBenchDirectory);
    fs::copy_file(pristine_root / "data" / "std.sqlite", run_root / "data" / "std.sqlite");
    const fs::path pristine = pristine_root / relative;
    const fs::path target = run_root / relative;
    const fs::path log = base / "fix.log";
    const uint64_t digest_before = code_table_digest(pristine);
    const long qualifying = qualifying_records(records, 2);

    SizeResult result;
    result.records = records;
    result.rewritten = qualifying;
    result.runs = o.runs > 0 ? o.runs : records <= 100000 ? 5 : 3;
    result.bytes_before = database_bytes(pristine);
    result.load_before = load_average();
    std::vector<double> times[2], cpu[2];  // [0] off, [1] on
    long session = 0;
    for (int run = 0; run < result.runs; ++run) {
        // The order alternates, so that neither setting always runs first; the last run has the
        // history on, and its session is the one undone below.
        const bool on_first = (result.runs - 1 - run) % 2 != 0;
        for (const bool history : {on_first, !on_first}) {
            restore(pristine, target);
            const Measurement m = run_fix_child(run_root, log, history);
            if (m.examined != records || m.rewritten != qualifying)
                throw std::runtime_error("the fix walked " + std::to_string(m.examined) +
                                         " and rewrote " + std::to_string(m.rewritten));
            const std::vector<StoredSession> sessions = stored_sessions(target);
            if (history) {
                if (sessions.size() != 1 || sessions[0].rewrites != qualifying)
                    throw std::runtime_error(
                        "the history does not hold one session with every "
                        "rewrite of the fix");
                session = sessions[0].id;
                result.bytes_on = database_bytes(target);
            } else {
                if (!sessions.empty())
                    throw std::runtime_error("ZELIO_HISTORY=off left a history session");
                result.bytes_off = database_bytes(target);
            }
            times[history].push_back(m.nanoseconds / static_cast<double>(records));
            cpu[history].push_back(m.cpu_nanoseconds / static_cast<double>(records));
            std::fprintf(stderr,
                         "  %ld records, run %d, history %-3s %8.2f us per record (%.2f CPU)\n",
                         records, run + 1, history ? "on" : "off", times[history].back() / 1000,
                         cpu[history].back() / 1000);
        }
    }
    result.off_ns = median(times[0]);
    result.on_ns = median(times[1]);
    result.off_cpu_ns = median(cpu[0]);
    result.on_cpu_ns = median(cpu[1]);

    const Measurement undo = run_undo(run_root, session);
    result.undo_s = undo.nanoseconds / 1e9;
    result.undo_cpu_s = undo.cpu_nanoseconds / 1e9;
    result.bytes_undone = database_bytes(target);
    if (code_table_digest(target) != digest_before)
        throw std::runtime_error("the undo did not give the CODE table back as it was");
    std::fprintf(stderr, "  %ld records, undo of session %ld: %.1f s (%.1f s CPU)\n", records,
                 session, result.undo_s, result.undo_cpu_s);
    result.load_after = load_average();
    if (!o.keep) fs::remove_all(base);
    return result;
}

void print_results(const std::vector<SizeResult>& sizes) {
    std::printf(
        "\nThe fix with the history on and off, per record (median of the runs), half of "
        "the records rewritten\n\n");
    std::printf("%9s %4s | %9s %9s %6s | %9s %9s %6s | %s\n", "records", "runs", "on us", "off us",
                "on/off", "on CPU", "off CPU", "on/off", "load");
    for (const SizeResult& r : sizes) {
        std::printf("%9ld %4d | %9.2f %9.2f %6.3f | %9.2f %9.2f %6.3f | %s to %s\n", r.records,
                    r.runs, r.on_ns / 1000, r.off_ns / 1000, r.on_ns / r.off_ns, r.on_cpu_ns / 1000,
                    r.off_cpu_ns / 1000, r.on_cpu_ns / r.off_cpu_ns, r.load_before.c_str(),
                    r.load_after.c_str());
    }
    std::printf("\nDatabase size (the file and its write-ahead log) before and after the fix\n\n");
    std::printf("%9s %9s | %13s %13s %13s | %12s %12s\n", "records", "rewrites", "before",
                "after, off", "after, on", "per rewrite", "on - off");
    for (const SizeResult& r : sizes) {
        const double n = static_cast<double>(r.rewritten);
        std::printf("%9ld %9ld | %13ju %13ju %13ju | %10.0f B %10.0f B\n", r.records, r.rewritten,
                    r.bytes_before, r.bytes_off, r.bytes_on,
                    (static_cast<double>(r.bytes_on) - static_cast<double>(r.bytes_before)) / n,
                    (static_cast<double>(r.bytes_on) - static_cast<double>(r.bytes_off)) / n);
    }
    std::printf("\nUndo of the fix's session (zelio undo, the whole process)\n\n");
    std::printf("%9s %9s | %9s %9s | %10s | %13s\n", "records", "rewrites", "wall s", "CPU s",
                "us/record", "size after");
    for (const SizeResult& r : sizes)
        std::printf("%9ld %9ld | %9.1f %9.1f | %10.2f | %13ju\n", r.records, r.rewritten, r.undo_s,
                    r.undo_cpu_s, r.undo_s * 1e6 / static_cast<double>(r.rewritten),
                    r.bytes_undone);
    std::printf("\nTargets\n");
    for (const SizeResult& r : sizes)
        std::printf("  fix, history on / off at %ld: %6.3f (at most 1.10; %.3f in CPU)\n",
                    r.records, r.on_ns / r.off_ns, r.on_cpu_ns / r.off_cpu_ns);
}

// The peak memory of the admin tool's commands whose work grows with the data: the load of
// `records` CODE records in one file, and, once one fix has rewritten every one of them, the
// listing of the fix's session and its undo. Each is a process of its own (ru_maxrss).
struct MemoryResult {
    long records = 0;
    long load_kb = 0, history_kb = 0, undo_kb = 0;
    double load_s = 0, history_s = 0, undo_s = 0;
};

MemoryResult memory_size(const Options& o, long records) {
    const fs::path root = o.work / ("memory-" + std::to_string(records));
    fs::remove_all(root);
    make_fix_installation(root, 0, 1);
    const fs::path lines = o.work / "code-lines.txt";
    {
        std::ofstream out(lines, std::ios::binary | std::ios::trunc);
        for (long i = 0; i < records; ++i) out << cp1252_to_utf8(code_record(i, 1)) << '\n';
        if (!out.flush()) throw std::runtime_error("cannot write " + lines.string());
    }
    MemoryResult result;
    result.records = records;
    const ToolTimes load =
        run_zelio(root, {"load", kBenchDirectory, kBenchPrefix, "CODE", lines.string()});
    fs::remove(lines);
    result.load_kb = load.peak_kb;
    result.load_s = load.nanoseconds / 1e9;
    std::fprintf(stderr, "  %ld records: load %ld kB\n", records, load.peak_kb);

    const Measurement fix = run_fix_child(root, o.work / "fix.log", true);
    if (fix.rewritten != records)
        throw std::runtime_error("the fix rewrote " + std::to_string(fix.rewritten));
    const fs::path target = root / kBenchDirectory / (std::string(kBenchPrefix) + ".sqlite");
    const std::vector<StoredSession> sessions = stored_sessions(target);
    if (sessions.size() != 1 || sessions[0].rewrites != records)
        throw std::runtime_error("the history does not hold the fix's session whole");
    const std::string session = std::to_string(sessions[0].id);

    const ToolTimes listing =
        run_zelio(root, {"history", kBenchDirectory, kBenchPrefix, "--session", session});
    result.history_kb = listing.peak_kb;
    result.history_s = listing.nanoseconds / 1e9;
    std::fprintf(stderr, "  %ld records: history --session %ld kB\n", records, listing.peak_kb);
    const ToolTimes undo = run_zelio(root, {"undo", kBenchDirectory, kBenchPrefix, session});
    result.undo_kb = undo.peak_kb;
    result.undo_s = undo.nanoseconds / 1e9;
    std::fprintf(stderr, "  %ld records: undo %ld kB\n", records, undo.peak_kb);
    if (!o.keep) fs::remove_all(root);
    return result;
}

void print_memory(const std::vector<MemoryResult>& sizes) {
    std::printf("\nPeak resident memory of the admin tool (every record rewritten by one fix)\n\n");
    std::printf("%9s | %16s | %24s | %16s\n", "records", "zelio load", "zelio history --session",
                "zelio undo");
    for (const MemoryResult& r : sizes)
        std::printf("%9ld | %7.1f MB %5.1f s | %15.1f MB %5.1f s | %7.1f MB %5.1f s\n", r.records,
                    r.load_kb / 1024.0, r.load_s, r.history_kb / 1024.0, r.history_s,
                    r.undo_kb / 1024.0, r.undo_s);
}

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) throw std::invalid_argument(a + " needs a value");
            return argv[++i];
        };
        if (a == "--help") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        } else if (a == "--quick") {
            o.sizes = {1000, 10000};
            o.runs = 3;
        } else if (a == "--memory") {
            o.memory = true;
        } else if (a == "--sizes") {
            o.sizes = parse_sizes(value());
            o.sizes_given = true;
        } else if (a == "--runs") {
            o.runs = std::atoi(value().c_str());
            if (o.runs < 1) throw std::invalid_argument("bad --runs");
        } else if (a == "--work") {
            o.work = value();
        } else if (a == "--keep") {
            o.keep = true;
        } else {
            throw std::invalid_argument("unknown argument " + a);
        }
    }
    return o;
}

int bench_main(int argc, char** argv) {
    Options o;
    try {
        o = parse(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "history_bench: %s\n%s", e.what(), kUsage);
        return 2;
    }
    bool own_work = false;
    if (o.work.empty()) {
        o.work = make_work_directory("history-bench");
        if (o.work.empty()) return 1;
        own_work = true;
    }
    try {
        if (o.memory) {
            if (!o.sizes_given) o.sizes = {10000, 100000, 1000000};
            std::vector<MemoryResult> sizes;
            for (long n : o.sizes) sizes.push_back(memory_size(o, n));
            print_memory(sizes);
        } else {
            std::vector<SizeResult> sizes;
            for (long n : o.sizes) sizes.push_back(bench_size(o, n));
            print_results(sizes);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "history_bench: %s (data left in %s)\n", e.what(), o.work.c_str());
        return 1;
    }
    if (own_work && !o.keep) fs::remove_all(o.work);
    return 0;
}

}  // namespace
}  // namespace corvel::bench

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--child") == 0)
        return corvel::bench::child_main(argc, argv);
    return corvel::bench::bench_main(argc, argv);
}
