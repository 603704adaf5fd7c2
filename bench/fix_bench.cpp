// fix_bench: the cost per record of the retention fix through the program's own path (convertdb,
// the record layer, the engine, the fix log) against plain SQLite programs doing the same change
// on the same generated data, and the cost of listing an installation's databases. Each contender
// runs in a child process of its own (this program again, with --child), which reports its times
// and its peak memory (VmHWM). Every run starts from a fresh copy of the generated data, so every
// run rewrites. Prints a table and, with --data, writes the figures for a plot.
//
// The plain programs keep no history of their rewrites, so the fix that is compared with them runs
// with ZELIO_HISTORY=off; the fix as installed, with the history on, runs beside it and has a
// column of its own (scripts/bench --history measures the history alone). Both commit their
// rewrites in groups, as installed, or as ZELIO_GROUP and ZELIO_GROUP_MS in the environment set
// them; the fix as installed with ZELIO_GROUP=1, a commit per rewrite, runs too up to
// --each-up-to records, for comparison.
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

namespace corvel::bench {
namespace {

namespace fs = std::filesystem;

const char kUsage[] =
    "usage: fix_bench [--quick] [--sizes N,N,...] [--mixes M,M] [--runs R] [--listing DATABASES]\n"
    "                 [--syscalls N] [--each-up-to N] [--work DIR] [--data FILE] [--keep]\n"
    "  --quick      sizes 1000,10000, 3 runs, 200 databases: a run of a minute\n"
    "  --sizes      CODE records of each generated database (default 10000,100000,1000000)\n"
    "  --mixes      one record in M qualifies, for each M (default 2,4: a half and a quarter)\n"
    "  --syscalls   counts the system calls of each contender (strace -f -c, one run apart from\n"
    "               the timed ones) at the sizes up to N (default 10000, 0: none)\n"
    "  --runs       runs of each contender per size (default 7 up to 10,000 records, 5 up to\n"
    "               100,000, 3 above); the median counts\n"
    "  --listing    databases of the listing installation (default 1000, 0: no listing)\n"
    "  --each-up-to the fix with ZELIO_GROUP=1 runs at the sizes up to N (default 100000)\n"
    "  --work       where the data is generated (default a new directory in $TMPDIR or /tmp)\n"
    "  --data       writes the figures as columns for gnuplot\n"
    "  --keep       leaves the generated data behind\n"
    "ZELIO_GROUP and ZELIO_GROUP_MS in the environment set the fix's groups (default: as\n"
    "installed); the table says so.\n";

struct Options {
    std::vector<long> sizes = {10000, 100000, 1000000};
    std::vector<long> mixes = {2, 4};
    long syscalls = 10000;
    int runs = 0;
    int listing = 1000;
    long each_up_to = 100000;
    fs::path work;
    fs::path data;
    bool keep = false;
};

struct ChildResult {
    Measurement measurement;
    double peak_mb = 0;
};

// New contenders come last so that the columns of the data file before them keep their places.
enum Contender { kFix, kCommitEach, kOneTransaction, kFixHistory, kFixHistoryEach, kContenders };
const char* const kContenderNames[kContenders] = {"fix, history off", "SQLite, commit each",
                                                  "SQLite, one transaction", "fix, history on",
                                                  "fix+h, ZELIO_GROUP=1"};

// Runs this program with --child and `args`; its one line of output is the measurement. With
// `strace_output`, under strace -f -c writing its summary there.
ChildResult run_child(const std::vector<std::string>& args, const std::string& strace_output = "") {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        close(pipe_fds[0]);
        if (dup2(pipe_fds[1], 1) < 0) _exit(127);
        std::vector<std::string> all = {"fix_bench", "--child"};
        if (!strace_output.empty()) {
            char self[4096];
            const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
            if (n <= 0) _exit(127);
            all = {"strace", "-f", "-c", "-o", strace_output, std::string(self, n), "--child"};
        }
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (strace_output.empty())
            execv("/proc/self/exe", argv.data());
        else
            execvp("strace", argv.data());
        _exit(127);
    }
    close(pipe_fds[1]);
    std::string output;
    char buffer[256];
    ssize_t n;
    while ((n = read(pipe_fds[0], buffer, sizeof buffer)) != 0) {
        if (n > 0) {
            output.append(buffer, static_cast<std::size_t>(n));
        } else if (errno != EINTR) {
            break;
        }
    }
    close(pipe_fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) throw std::runtime_error("waitpid failed");
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("contender " + args.front() + " failed");
    ChildResult result;
    long peak_kb = 0;
    if (std::sscanf(output.c_str(), "%lf %lf %ld %ld %ld", &result.measurement.nanoseconds,
                    &result.measurement.cpu_nanoseconds, &result.measurement.examined,
                    &result.measurement.rewritten, &peak_kb) != 5 ||
        peak_kb < 0)
        throw std::runtime_error("contender " + args.front() + " said: " + output);
    result.peak_mb = static_cast<double>(peak_kb) / 1024.0;
    return result;
}

// System calls counted by strace -c: every call, and the fcntl calls among them.
struct Syscalls {
    long total = 0;
    long fcntl = 0;
};

Syscalls read_strace_summary(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    Syscalls counted;
    bool any = false;
    while (std::getline(in, line)) {
        // "% time  seconds  usecs/call  calls  errors  syscall"; errors may be blank.
        std::vector<std::string> fields;
        std::size_t pos = 0;
        while (pos < line.size()) {
            const std::size_t start = line.find_first_not_of(' ', pos);
            if (start == std::string::npos) break;
            const std::size_t end = line.find(' ', start);
            fields.push_back(line.substr(start, end - start));
            pos = end == std::string::npos ? line.size() : end;
        }
        if (fields.size() < 5 || fields[0].find_first_not_of("0123456789.") != std::string::npos)
            continue;
        const long calls = std::atol(fields[3].c_str());
        if (fields.back() == "total") {
            counted.total = calls;
            any = true;
        } else if (fields.back() == "fcntl" || fields.back() == "fcntl64") {
            counted.fcntl += calls;
        }
    }
    if (!any) throw std::runtime_error("no strace summary in " + file.string());
    return counted;
}

// The high-water mark of this process's resident memory in kB. Not ru_maxrss as the parent sees
// it: Linux carries the mark of the forked copy of the parent over the exec.

int child_main(int argc, char** argv) {
    const std::string what = argc > 2 ? argv[2] : "";
    try {
        Measurement m;
        if ((what == "fix" || what == "fix-history" || what == "fix-history-each") && argc == 5) {
            if (what == "fix")
                setenv("ZELIO_HISTORY", "off", 1);
            else
                unsetenv("ZELIO_HISTORY");
            if (what == "fix-history-each") setenv("ZELIO_GROUP", "1", 1);
            m = program_fix(argv[3], argv[4]);
        } else if (what == "commit-each" && argc == 4) {
            m = plain_fix(argv[3], false);
        } else if (what == "one-transaction" && argc == 4) {
            m = plain_fix(argv[3], true);
        } else if (what == "list" && argc == 4) {
            m = program_listing(argv[3]);
        } else if (what == "plain-list" && argc == 4) {
            m = plain_listing(argv[3]);
        } else {
            std::fprintf(stderr, "fix_bench --child: unknown contender\n");
            return 2;
        }
        std::printf("%.0f %.0f %ld %ld %ld\n", m.nanoseconds, m.cpu_nanoseconds, m.examined,
                    m.rewritten, peak_kb());
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "fix_bench --child %s: %s\n", what.c_str(), e.what());
        return 1;
    }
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
            o.listing = 200;
        } else if (a == "--sizes") {
            o.sizes = parse_sizes(value());
        } else if (a == "--mixes") {
            o.mixes = parse_sizes(value());
        } else if (a == "--syscalls") {
            o.syscalls = std::atol(value().c_str());
        } else if (a == "--runs") {
            o.runs = std::atoi(value().c_str());
            if (o.runs < 1) throw std::invalid_argument("bad --runs");
        } else if (a == "--listing") {
            o.listing = std::atoi(value().c_str());
            if (o.listing < 0) throw std::invalid_argument("bad --listing");
        } else if (a == "--each-up-to") {
            o.each_up_to = std::atol(value().c_str());
        } else if (a == "--work") {
            o.work = value();
        } else if (a == "--data") {
            o.data = value();
        } else if (a == "--keep") {
            o.keep = true;
        } else {
            throw std::invalid_argument("unknown argument " + a);
        }
    }
    return o;
}

int runs_for(const Options& o, long records) {
    if (o.runs > 0) return o.runs;
    return records <= 10000 ? 7 : records <= 100000 ? 5 : 3;
}

// The system's load average over the last minute: other work on the machine shows in the
// wall-clock figures, much less in the processor times.
std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string one;
    in >> one;
    return one.empty() ? "?" : one;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A fresh copy of the generated database, its side files gone, written out so that the kernel's
// write-back of the copy does not run during the next measurement.
void restore(const fs::path& pristine, const fs::path& target) {
    for (const char* suffix : {"-wal", "-shm", ".lock"}) fs::remove(target.string() + suffix);
    fs::copy_file(pristine, target, fs::copy_options::overwrite_existing);
    sync();
}

struct SizeResult {
    long records = 0;
    long every = 2;
    bool counted = false;
    Syscalls syscalls[kContenders];
    int runs = 0;
    double per_record_ns[kContenders] = {};
    double cpu_per_record_ns[kContenders] = {};
    double peak_mb[kContenders] = {};
    bool ran[kContenders] = {};
    // The median of each run's own ratio of the fix to the commit-each run right after it: the
    // machine's speed drifts less within a run than between runs.
    double paired_ratio = 0;
    std::string load_before, load_after;
};

// The --child arguments of contender c: the fixes work on the installation, the plain programs
// on its database file.
std::vector<std::string> contender_args(int c, const fs::path& run_root, const fs::path& target,
                                        const fs::path& log) {
    switch (c) {
        case kFix:
            return {"fix", run_root.string(), log.string()};
        case kFixHistory:
            return {"fix-history", run_root.string(), log.string()};
        case kFixHistoryEach:
            return {"fix-history-each", run_root.string(), log.string()};
        case kCommitEach:
            return {"commit-each", target.string()};
        default:
            return {"one-transaction", target.string()};
    }
}

// The commit per rewrite costs tens of seconds a run at a million records: it runs up to
// --each-up-to only.
void ran_contender(const Options& o, int c, long records, bool* ran) {
    ran[c] = c != kFixHistoryEach || records <= o.each_up_to;
}

SizeResult bench_size(const Options& o, long records, long every) {
    const fs::path base = o.work / ("n" + std::to_string(records) + "-" + std::to_string(every));
    const fs::path pristine_root = base / "pristine";
    const fs::path run_root = base / "run";
    fs::remove_all(base);  // what an earlier --keep left
    const auto generation = std::chrono::steady_clock::now();
    make_fix_installation(pristine_root, records, static_cast<int>(every));
    std::fprintf(stderr,
                 "%ld records (one in %ld qualifying) generated in %.1f s, load average %s\n",
                 records, every, seconds_since(generation), load_average().c_str());

    const fs::path relative = fs::path(kBenchDirectory) / (std::string(kBenchPrefix) + ".sqlite");
    fs::create_directories(run_root / "data");
    fs::create_directories(run_root / kBenchDirectory);
    fs::copy_file(pristine_root / "data" / "std.sqlite", run_root / "data" / "std.sqlite");
    const fs::path pristine = pristine_root / relative;
    const fs::path target = run_root / relative;
    const fs::path log = base / "fix.log";
    const uint64_t before = code_table_digest(pristine);
    const long qualifying = qualifying_records(records, static_cast<int>(every));

    SizeResult result;
    result.load_before = load_average();
    result.records = records;
    result.every = every;
    result.runs = runs_for(o, records);
    std::vector<double> times[kContenders];
    std::vector<double> cpu_times[kContenders];
    std::vector<double> peaks[kContenders];
    uint64_t digest[kContenders] = {};
    for (int c = 0; c < kContenders; ++c) ran_contender(o, c, records, result.ran);
    for (int run = 0; run < result.runs; ++run) {
        for (int c = 0; c < kContenders; ++c) {
            if (!result.ran[c]) continue;
            restore(pristine, target);
            const ChildResult r = run_child(contender_args(c, run_root, target, log));
            if (r.measurement.examined != records || r.measurement.rewritten != qualifying)
                throw std::runtime_error(std::string(kContenderNames[c]) + " walked " +
                                         std::to_string(r.measurement.examined) + " and rewrote " +
                                         std::to_string(r.measurement.rewritten));
            if (run == 0) digest[c] = code_table_digest(target);
            times[c].push_back(r.measurement.nanoseconds / static_cast<double>(records));
            cpu_times[c].push_back(r.measurement.cpu_nanoseconds / static_cast<double>(records));
            peaks[c].push_back(r.peak_mb);
            std::fprintf(stderr,
                         "  %ld records, run %d, %-24s %8.2f us per record (%.2f CPU), %.1f MB\n",
                         records, run + 1, kContenderNames[c], times[c].back() / 1000,
                         cpu_times[c].back() / 1000, r.peak_mb);
        }
    }
    if (digest[kFix] == before) throw std::runtime_error("the fix left the data as it was");
    for (int c = 0; c < kContenders; ++c) {
        if (result.ran[c] && digest[c] != digest[kFix])
            throw std::runtime_error("the contenders left different data behind");
    }
    if (records <= o.syscalls) {
        result.counted = true;
        for (int c = 0; c < kContenders; ++c) {
            if (!result.ran[c]) continue;
            restore(pristine, target);
            const fs::path summary = base / "strace.txt";
            run_child(contender_args(c, run_root, target, log), summary.string());
            result.syscalls[c] = read_strace_summary(summary);
        }
    }
    for (int c = 0; c < kContenders; ++c) {
        if (!result.ran[c]) continue;
        result.per_record_ns[c] = median(times[c]);
        result.cpu_per_record_ns[c] = median(cpu_times[c]);
        result.peak_mb[c] = *std::max_element(peaks[c].begin(), peaks[c].end());
    }
    std::vector<double> ratios;
    for (int run = 0; run < result.runs; ++run)
        ratios.push_back(times[kFix][run] / times[kCommitEach][run]);
    result.paired_ratio = median(ratios);
    result.load_after = load_average();
    if (!o.keep) fs::remove_all(base);
    return result;
}

// Each run of the listing is short: more of them, so that the median holds against other work on
// the machine.
constexpr int kListingRuns = 11;

struct ListingResult {
    int databases = 0;
    long listed = 0;
    double program_ms = 0, plain_ms = 0;
    double program_cpu_ms = 0, plain_cpu_ms = 0;
    double program_mb = 0, plain_mb = 0;
};

ListingResult bench_listing(const Options& o) {
    const fs::path root = o.work / "listing";
    fs::remove_all(root);
    ListingResult result;
    result.databases = o.listing;
    result.listed = make_listing_installation(root, o.listing);
    std::vector<double> program, plain, program_cpu, plain_cpu, program_mb, plain_mb;
    run_child({"list", root.string()});  // the first opens of every file: not counted
    for (int run = 0; run < kListingRuns; ++run) {
        ChildResult p = run_child({"list", root.string()});
        ChildResult s = run_child({"plain-list", root.string()});
        if (p.measurement.examined != result.listed || s.measurement.examined != result.listed)
            throw std::runtime_error(
                "the listings disagree: " + std::to_string(p.measurement.examined) + " and " +
                std::to_string(s.measurement.examined) + " databases");
        program.push_back(p.measurement.nanoseconds / 1e6);
        plain.push_back(s.measurement.nanoseconds / 1e6);
        program_cpu.push_back(p.measurement.cpu_nanoseconds / 1e6);
        plain_cpu.push_back(s.measurement.cpu_nanoseconds / 1e6);
        program_mb.push_back(p.peak_mb);
        plain_mb.push_back(s.peak_mb);
    }
    result.program_ms = median(program);
    result.plain_ms = median(plain);
    result.program_cpu_ms = median(program_cpu);
    result.plain_cpu_ms = median(plain_cpu);
    result.program_mb = *std::max_element(program_mb.begin(), program_mb.end());
    result.plain_mb = *std::max_element(plain_mb.begin(), plain_mb.end());
    if (!o.keep) fs::remove_all(root);
    return result;
}

void print_results(const std::vector<SizeResult>& sizes, const ListingResult* listing) {
    const char* sync = std::getenv("ZELIO_SYNCHRONOUS");
    std::printf("\nRetention fix, per record (median of the runs), synchronous %s\n\n",
                sync != nullptr && strcasecmp(sync, "FULL") == 0 ? "FULL" : "NORMAL");
    std::printf(
        "fix: the history off, as the plain programs keep none; fix+h: the history on, "
        "as installed\n");
    for (const char* setting : {"ZELIO_GROUP", "ZELIO_GROUP_MS"}) {
        if (const char* value = std::getenv(setting); value != nullptr && *value != '\0')
            std::printf("fix and fix+h with %s=%s from the environment\n", setting, value);
    }
    std::printf("\n");
    std::printf("%9s %5s %4s | %9s %9s %9s %9s | %8s %8s %8s | %6s %6s %6s %6s\n", "records", "mix",
                "runs", "fix us", "commit us", "1-tx us", "fix+h us", "fix/c.e.", "fix/1tx",
                "fix+h/ce", "fix MB", "ce MB", "1tx MB", "fix+h");
    for (const SizeResult& r : sizes) {
        const double* ns = r.per_record_ns;
        const double* mb = r.peak_mb;
        std::printf(
            "%9ld %5s %4d | %9.2f %9.2f %9.2f %9.2f | %8.2f %8.2f %8.2f | %6.1f %6.1f %6.1f "
            "%6.1f\n",
            r.records, ("1/" + std::to_string(r.every)).c_str(), r.runs, ns[kFix] / 1000,
            ns[kCommitEach] / 1000, ns[kOneTransaction] / 1000, ns[kFixHistory] / 1000,
            ns[kFix] / ns[kCommitEach], ns[kFix] / ns[kOneTransaction],
            ns[kFixHistory] / ns[kCommitEach], mb[kFix], mb[kCommitEach], mb[kOneTransaction],
            mb[kFixHistory]);
    }
    std::printf(
        "\nCommit groups: the fix as installed (fix+h) against the one-transaction program and "
        "the fix without\nthe history; each: fix+h with ZELIO_GROUP=1, a commit per rewrite\n\n");
    std::printf("%9s %5s | %9s %9s %9s %9s | %9s %9s %9s | %7s\n", "records", "mix", "fix+h us",
                "1-tx us", "fix us", "each us", "fix+h/1tx", "fix+h/fix", "each/fix+h", "fix+h MB");
    for (const SizeResult& r : sizes) {
        const double* ns = r.per_record_ns;
        char each[32] = "-", each_ratio[32] = "-";
        if (r.ran[kFixHistoryEach]) {
            std::snprintf(each, sizeof each, "%.2f", ns[kFixHistoryEach] / 1000);
            std::snprintf(each_ratio, sizeof each_ratio, "%.2f",
                          ns[kFixHistoryEach] / ns[kFixHistory]);
        }
        std::printf("%9ld %5s | %9.2f %9.2f %9.2f %9s | %9.2f %9.2f %9s | %7.1f\n", r.records,
                    ("1/" + std::to_string(r.every)).c_str(), ns[kFixHistory] / 1000,
                    ns[kOneTransaction] / 1000, ns[kFix] / 1000, each,
                    ns[kFixHistory] / ns[kOneTransaction], ns[kFixHistory] / ns[kFix], each_ratio,
                    r.peak_mb[kFixHistory]);
    }
    std::printf("\nProcessor time (user + system) per record, median of the runs\n\n");
    std::printf("%9s %5s      | %9s %9s %9s %9s | %8s %8s %8s\n", "records", "mix", "fix us",
                "commit us", "1-tx us", "fix+h us", "fix/c.e.", "fix/1tx", "fix+h/ce");
    for (const SizeResult& r : sizes) {
        const double* cpu = r.cpu_per_record_ns;
        std::printf("%9ld %5s      | %9.2f %9.2f %9.2f %9.2f | %8.2f %8.2f %8.2f | load %s to %s\n",
                    r.records, ("1/" + std::to_string(r.every)).c_str(), cpu[kFix] / 1000,
                    cpu[kCommitEach] / 1000, cpu[kOneTransaction] / 1000, cpu[kFixHistory] / 1000,
                    cpu[kFix] / cpu[kCommitEach], cpu[kFix] / cpu[kOneTransaction],
                    cpu[kFixHistory] / cpu[kCommitEach], r.load_before.c_str(),
                    r.load_after.c_str());
    }
    bool any_counted = false;
    for (const SizeResult& r : sizes) any_counted = any_counted || r.counted;
    if (any_counted) {
        std::printf("\nSystem calls per record examined (strace -f -c, the whole process)\n\n");
        std::printf("%9s %5s | %9s %9s %9s %9s | %9s %9s %9s %9s\n", "records", "mix", "fix all",
                    "c.e. all", "1-tx all", "fix+h all", "fix fcntl", "c.e. fcntl", "1-tx fcntl",
                    "fix+h fcntl");
        for (const SizeResult& r : sizes) {
            if (!r.counted) continue;
            const double n = static_cast<double>(r.records);
            const Syscalls* calls = r.syscalls;
            std::printf("%9ld %5s | %9.2f %9.2f %9.2f %9.2f | %9.2f %9.2f %9.2f %9.2f\n", r.records,
                        ("1/" + std::to_string(r.every)).c_str(), calls[kFix].total / n,
                        calls[kCommitEach].total / n, calls[kOneTransaction].total / n,
                        calls[kFixHistory].total / n, calls[kFix].fcntl / n,
                        calls[kCommitEach].fcntl / n, calls[kOneTransaction].fcntl / n,
                        calls[kFixHistory].fcntl / n);
        }
    }
    std::printf("\nTargets\n");
    for (const SizeResult& r : sizes) {
        std::printf(
            "  fix+h / one transaction at %ld, 1/%ld: %6.2f (at most 1.30); fix+h / fix: %.2f "
            "(at most 1.10)\n",
            r.records, r.every, r.per_record_ns[kFixHistory] / r.per_record_ns[kOneTransaction],
            r.per_record_ns[kFixHistory] / r.per_record_ns[kFix]);
    }
    for (const SizeResult& r : sizes) {
        std::printf(
            "  fix (history off) / commit each at %ld, 1/%ld: %6.2f (at most 1.20); "
            "run by run %.2f\n",
            r.records, r.every, r.per_record_ns[kFix] / r.per_record_ns[kCommitEach],
            r.paired_ratio);
    }
    if (sizes.size() > 1) {
        const SizeResult& small = sizes.front();
        const SizeResult* last = &small;
        for (const SizeResult& r : sizes) {
            if (r.every == small.every) last = &r;
        }
        const SizeResult& large = *last;
        std::printf("  fix per record, %ld / %ld: %6.2f (at most 1.20)\n", large.records,
                    small.records, large.per_record_ns[kFix] / small.per_record_ns[kFix]);
        std::printf("  fix peak memory, %ld - %ld: %6.1f MB (at most 10); fix+h: %.1f MB\n",
                    large.records, small.records, large.peak_mb[kFix] - small.peak_mb[kFix],
                    large.peak_mb[kFixHistory] - small.peak_mb[kFixHistory]);
    }
    if (listing != nullptr) {
        std::printf("\nListing %d databases (%ld listed), median of %d runs\n", listing->databases,
                    listing->listed, kListingRuns);
        std::printf("  build_database_list: %8.1f ms (%.1f ms CPU), %6.1f MB\n",
                    listing->program_ms, listing->program_cpu_ms, listing->program_mb);
        std::printf("  plain SQLite loop:   %8.1f ms (%.1f ms CPU), %6.1f MB\n", listing->plain_ms,
                    listing->plain_cpu_ms, listing->plain_mb);
        std::printf("  ratio:               %8.2f (%.2f in CPU; at most 2.00)\n",
                    listing->program_ms / listing->plain_ms,
                    listing->program_cpu_ms / listing->plain_cpu_ms);
    }
}

void write_data(const fs::path& file, const std::vector<SizeResult>& sizes) {
    std::ofstream out(file, std::ios::trunc);
    out << "# records every fix_us commit_each_us one_transaction_us fix_history_us fix_mb "
           "commit_each_mb one_transaction_mb fix_history_mb fix_cpu_us commit_each_cpu_us "
           "one_transaction_cpu_us fix_history_cpu_us fix_history_each_us fix_history_each_mb "
           "fix_history_each_cpu_us (0: not run)\n";
    for (const SizeResult& r : sizes) {
        out << r.records << ' ' << r.every;
        // The columns before the last contender's keep their places for the plots.
        for (int c = 0; c < kFixHistoryEach; ++c) out << ' ' << r.per_record_ns[c] / 1000;
        for (int c = 0; c < kFixHistoryEach; ++c) out << ' ' << r.peak_mb[c];
        for (int c = 0; c < kFixHistoryEach; ++c) out << ' ' << r.cpu_per_record_ns[c] / 1000;
        out << ' ' << r.per_record_ns[kFixHistoryEach] / 1000 << ' ' << r.peak_mb[kFixHistoryEach]
            << ' ' << r.cpu_per_record_ns[kFixHistoryEach] / 1000 << '\n';
    }
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

int bench_main(int argc, char** argv) {
    Options o;
    try {
        o = parse(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "fix_bench: %s\n%s", e.what(), kUsage);
        return 2;
    }
    bool own_work = false;
    if (o.work.empty()) {
        o.work = make_work_directory("fix-bench");
        if (o.work.empty()) return 1;
        own_work = true;
    }
    try {
        std::vector<SizeResult> sizes;
        for (long every : o.mixes)
            for (long n : o.sizes) sizes.push_back(bench_size(o, n, every));
        ListingResult listing;
        if (o.listing > 0) listing = bench_listing(o);
        print_results(sizes, o.listing > 0 ? &listing : nullptr);
        if (!o.data.empty()) write_data(o.data, sizes);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "fix_bench: %s (data left in %s)\n", e.what(), o.work.c_str());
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
