// jobs_bench: the fix of many databases through run_fix with one job and with N jobs (the
// batch's --jobs N), each run in a fresh copy of a generated installation and a process of its
// own; prints the median wall-clock time of each job count, its ratio to one job and the peak
// memory of the run's process. With --postgres the databases are fixed on the PostgreSQL server
// that libpq's environment names (ZELIO_STORAGE=postgresql), copied there once and put back before
// every run; with --netns the runs go through a network namespace whose link to the server is
// delayed (scripts/bench --jobs --postgres sets both up).
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/state.h"
#include "bench/bench_installation.h"
#include "bench/bench_util.h"
#include "bench/pg_contenders.h"
#include "codepage/cp1252.h"
#include "fix/fix_run.h"
#include "io/dictionary/dictionary.h"
#include "io/file_table.h"
#include "io/record_ops.h"

namespace fs = std::filesystem;
using namespace corvel;

namespace {

constexpr const char* kUsage =
    "usage: jobs_bench [--databases 16] [--records 5000] [--jobs 1,2] [--runs 5] [--work DIR]\n"
    "                  [--keep] [--postgres [--netns NAME --netns-host ADDR [--netns-port PORT]]]\n"
    "The first count of --jobs is the one the others are compared with.\n";

struct Options {
    int databases = 16;
    long records = 5000;
    std::vector<long> jobs = {1, 2};
    int runs = 5;
    fs::path work;
    bool keep = false;
    bool postgres = false;
    std::string netns, netns_host, netns_port;
};

struct Run {
    double seconds = 0;
    long fixed = 0;
    long peak_kb = 0;
};

// In the child: the fix of every database of the installation at root with `jobs` jobs.
Run child_run(const fs::path& root, long jobs) {
    setenv("ZELIO_DATA_ROOT", root.c_str(), 1);
    reset_app_state();
    reset_file_table();
    vb_io_init_files();
    init_dictionary();
    vb_io_connect(0, ConnHandle);
    if (vb_io_erc != 0) throw std::runtime_error("no engine connection");
    vb_io_setup(ConnHandle);
    if (vb_io_erc != 0) throw std::runtime_error("io_setup answered " + std::to_string(vb_io_erc));
    vb_io_setDirectory(ConnHandle, L"data", L"std");
    vb_io_open(kDbFile);
    const std::vector<std::wstring> names = build_database_list();
    vb_io_close(kDbFile);
    std::vector<DatabaseLine> lines;
    for (const std::wstring& name : names) lines.push_back(DatabaseLine{name, true});

    FixContext context;
    std::atomic<bool> cancel = false;
    const auto start = std::chrono::steady_clock::now();
    const RunReport report =
        run_fix(lines, (root / "fix.log").wstring(), context, cancel, static_cast<unsigned>(jobs));
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    vb_io_appTerminate();
    vb_io_disconnect(0, ConnHandle);
    if (!report.not_fixed.empty() || report.jobs_refused != 0)
        throw std::runtime_error(std::to_string(report.not_fixed.size()) + " databases not fixed");
    return Run{seconds, static_cast<long>(report.fixed.size()), bench::peak_kb()};
}

// Runs the child in a process of its own on a fresh copy of the installation.
Run run_once(const Options& o, const fs::path& self, const fs::path& pristine, const fs::path& copy,
             long jobs) {
    fs::remove_all(copy);
    fs::copy(pristine, copy, fs::copy_options::recursive);
    std::string command = self.string() + " --child " + copy.string() + " " + std::to_string(jobs);
    if (o.postgres) {
        bench::restore_many_code_tables(o.databases);
        std::string prefix = "env ZELIO_STORAGE=postgresql ";
        if (!o.netns.empty()) {
            prefix = "ip netns exec " + o.netns + " " + prefix + "PGHOST=" + o.netns_host + " ";
            if (!o.netns_port.empty()) prefix += "PGPORT=" + o.netns_port + " ";
        }
        command = prefix + command;
    }
    std::FILE* out = ::popen(command.c_str(), "r");
    if (out == nullptr) throw std::runtime_error("cannot start " + command);
    Run r;
    const int read = std::fscanf(out, "%lf %ld %ld", &r.seconds, &r.fixed, &r.peak_kb);
    const int status = ::pclose(out);
    if (read != 3 || status != 0)
        throw std::runtime_error("the run with " + std::to_string(jobs) + " jobs failed");
    return r;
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
        } else if (a == "--databases") {
            o.databases = std::atoi(value().c_str());
            if (o.databases < 1) throw std::invalid_argument("bad --databases");
        } else if (a == "--records") {
            o.records = std::atol(value().c_str());
            if (o.records < 1) throw std::invalid_argument("bad --records");
        } else if (a == "--jobs") {
            o.jobs = bench::parse_sizes(value());
        } else if (a == "--runs") {
            o.runs = std::atoi(value().c_str());
            if (o.runs < 1) throw std::invalid_argument("bad --runs");
        } else if (a == "--work") {
            o.work = value();
        } else if (a == "--keep") {
            o.keep = true;
        } else if (a == "--postgres") {
            o.postgres = true;
        } else if (a == "--netns") {
            o.netns = value();
        } else if (a == "--netns-host") {
            o.netns_host = value();
        } else if (a == "--netns-port") {
            o.netns_port = value();
        } else {
            throw std::invalid_argument("unknown argument " + a);
        }
    }
    if (o.netns.empty() != o.netns_host.empty() || (!o.netns.empty() && !o.postgres))
        throw std::invalid_argument("--netns and --netns-host go together, with --postgres");
    // They go into a command line: only what a namespace, an address and a port are made of.
    for (const std::string* v : {&o.netns, &o.netns_host, &o.netns_port}) {
        if (v->find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789.:_-") != std::string::npos)
            throw std::invalid_argument("bad namespace, address or port " + *v);
    }
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--child") {
        try {
            const Run r = child_run(argv[2], std::atol(argv[3]));
            std::printf("%.6f %ld %ld\n", r.seconds, r.fixed, r.peak_kb);
            return 0;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "jobs_bench --child: %s\n", e.what());
            return 1;
        }
    }
    try {
        const Options o = parse(argc, argv);
        const fs::path self = fs::read_symlink("/proc/self/exe");
        fs::path work = o.work;
        if (work.empty()) {
            const char* tmp = std::getenv("TMPDIR");
            std::string pattern =
                std::string(tmp != nullptr && *tmp ? tmp : "/tmp") + "/jobs-bench-XXXXXX";
            if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
            work = pattern;
        }
        const fs::path pristine = work / "pristine";
        std::fprintf(stderr, "jobs_bench: %d databases of %ld CODE records in %s\n", o.databases,
                     o.records, pristine.c_str());
        bench::make_many_databases(pristine, o.databases, o.records);
        if (o.postgres) {
            std::fprintf(stderr, "jobs_bench: copying them onto the server\n");
            bench::copy_many_databases_to_server(pristine, o.databases);
        }

        std::vector<std::vector<double>> times(o.jobs.size());
        std::vector<long> peak(o.jobs.size(), 0);
        // Alternating the job counts run by run, so that the machine's other work falls on all.
        for (int run = 0; run < o.runs; ++run) {
            for (std::size_t j = 0; j < o.jobs.size(); ++j) {
                const Run r = run_once(o, self, pristine, work / "copy", o.jobs[j]);
                if (r.fixed != o.databases)
                    throw std::runtime_error("a run fixed " + std::to_string(r.fixed));
                times[j].push_back(r.seconds);
                peak[j] = std::max(peak[j], r.peak_kb);
                std::fprintf(stderr, "  run %d, %ld jobs: %.3f s\n", run + 1, o.jobs[j], r.seconds);
            }
        }
        std::printf(
            "\nFix of %d databases of %ld CODE records (half rewritten) on %s, median of %d "
            "runs\n\n",
            o.databases, o.records,
            !o.postgres        ? "SQLite"
            : !o.netns.empty() ? "the PostgreSQL server over the delayed link"
                               : "the PostgreSQL server over its socket",
            o.runs);
        std::printf("%6s %10s %14s %12s %12s\n", "jobs", "seconds", "records/s", "vs first",
                    "peak memory");
        const double base = bench::median(times[0]);
        for (std::size_t j = 0; j < o.jobs.size(); ++j) {
            const double m = bench::median(times[j]);
            std::printf("%6ld %10.3f %14.0f %11.2fx %9ld kB\n", o.jobs[j], m,
                        static_cast<double>(o.databases) * static_cast<double>(o.records) / m,
                        base / m, peak[j]);
        }
        if (!o.keep) fs::remove_all(work);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "jobs_bench: %s\n%s", e.what(), kUsage);
        return 1;
    }
}
