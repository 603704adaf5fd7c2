// pg_fix_bench: the retention fix through the program's own path on a PostgreSQL server
// (ZELIO_STORAGE=postgresql), with its commit groups and with ZELIO_GROUP=1 (a commit per
// rewrite), against two plain libpq programs doing the same change (one statement at a time,
// and pipelined in batches), over the
// server's Unix socket, over TCP on 127.0.0.1 and, when given a network namespace, over a link
// with added delay. Each contender runs in a child process of its own (this program again, with
// --child; for the delayed link inside the namespace through `ip netns exec`), which reports its
// times, its peak memory and the round trips it waited for. Every run starts from the same
// pristine CODE table on the server. Prints a table and, with --data, the figures for a plot.
//
// The server is the one libpq's environment names (PGHOST a socket directory, PGPORT,
// PGDATABASE, PGUSER): scripts/bench --postgres starts a private one and sets up the namespace.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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
#include "bench/pg_contenders.h"
#include "io/engine.h"

namespace corvel::bench {
namespace {

namespace fs = std::filesystem;

const char kUsage[] =
    "usage: pg_fix_bench [--sizes N,N] [--runs R] [--delayed-runs R] [--links L,L]\n"
    "                    [--netns NAME --netns-host ADDR [--netns-port PORT]] [--work DIR]\n"
    "                    [--contenders C,C] [--data FILE]\n"
    "  --sizes         CODE records (default 10000,100000), half of them qualifying\n"
    "  --runs          runs of each contender per size over the socket and TCP (default 3)\n"
    "  --delayed-runs  runs over the delayed link (default 3 up to 10,000 records, else 1)\n"
    "  --links         socket, tcp, delayed (default all three; delayed needs --netns)\n"
    "  --netns         a network namespace whose link to the server at --netns-host (port\n"
    "                  --netns-port, else PGPORT) is delayed\n"
    "  --contenders    fix, fix1 (ZELIO_GROUP=1), plain, pipelined (default all four)\n"
    "  --work          where the SQLite installation is generated (default in $TMPDIR or /tmp)\n"
    "  --data          writes the figures as columns for gnuplot\n";

enum Link { kSocket, kTcp, kDelayed, kLinks };
const char* const kLinkNames[kLinks] = {"socket", "tcp", "delayed"};
enum Contender { kFix, kFixSingle, kPlain, kPipelined, kContenders };
const char* const kContenderNames[kContenders] = {"fix (convertdb)", "fix, ZELIO_GROUP=1",
                                                  "plain libpq", "plain pipelined"};
const char* const kContenderOptions[kContenders] = {"fix", "fix1", "plain", "pipelined"};

struct Options {
    std::vector<long> sizes = {10000, 100000};
    int runs = 3;
    int delayed_runs = 0;
    std::vector<Link> links = {kSocket, kTcp, kDelayed};
    bool contenders[kContenders] = {true, true, true, true};
    std::string netns, netns_host, netns_port;
    fs::path work, data;
};

struct ChildResult {
    Measurement measurement;
    double peak_mb = 0;
    long round_trips = 0;
    long commits = 0;  // counted by the server
};

// The round trips that the engine's server sessions wrote to the trace as they ended.
long traced_round_trips(const fs::path& trace) {
    std::ifstream in(trace);
    std::string line;
    const std::string marker = "database server session ends after ";
    long total = 0;
    bool any = false;
    while (std::getline(in, line)) {
        const std::size_t at = line.find(marker);
        if (at == std::string::npos) continue;
        total += std::atol(line.c_str() + at + marker.size());
        any = true;
    }
    if (!any) throw std::runtime_error("no round trips in the trace " + trace.string());
    return total;
}

int child_main(int argc, char** argv) {
    const std::string what = argc > 2 ? argv[2] : "";
    try {
        Measurement m;
        long trips = 0;
        if (what == "fix" && (argc == 6 || argc == 7)) {
            if (argc == 7) setenv("ZELIO_GROUP", argv[6], 1);
            // Only failures and the sessions' lines: the walk itself writes nothing.
            setenv("ZELIO_TRACE_FILE", argv[5], 1);
            const EngineApi* api = engine();
            if (api == nullptr) throw std::runtime_error(engine_load_error());
            api->TRACE_Init();
            for (int level = 2; level <= 8; ++level) api->TRACE_Enable(level, 0);
            m = program_fix(argv[3], argv[4]);
            api->TRACE_Stop();
            trips = traced_round_trips(argv[5]);
        } else if (what == "plain" && argc == 3) {
            m = plain_pg_fix(&trips);
        } else if (what == "pipelined" && argc == 3) {
            m = pipelined_pg_fix(&trips);
        } else {
            std::fprintf(stderr, "pg_fix_bench --child: unknown contender\n");
            return 2;
        }
        std::printf("%.0f %.0f %ld %ld %ld %ld\n", m.nanoseconds, m.cpu_nanoseconds, m.examined,
                    m.rewritten, peak_kb(), trips);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pg_fix_bench --child %s: %s\n", what.c_str(), e.what());
        return 1;
    }
}

// Runs this program with --child and `args`, its libpq environment pointed at the server over
// `link`; its one line of output is the measurement.
ChildResult run_child(const Options& o, Link link, const std::vector<std::string>& args) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) throw std::runtime_error("cannot find this program");
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        close(pipe_fds[0]);
        if (dup2(pipe_fds[1], 1) < 0) _exit(127);
        setenv("ZELIO_STORAGE", "postgresql", 1);
        if (link == kTcp) setenv("PGHOST", "127.0.0.1", 1);
        if (link == kDelayed) {
            setenv("PGHOST", o.netns_host.c_str(), 1);
            if (!o.netns_port.empty()) setenv("PGPORT", o.netns_port.c_str(), 1);
        }
        std::vector<std::string> all;
        if (link == kDelayed) all = {"ip", "netns", "exec", o.netns};
        all.push_back(std::string(self, static_cast<std::size_t>(n)));
        all.push_back("--child");
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(pipe_fds[1]);
    std::string output;
    char buffer[256];
    ssize_t got;
    while ((got = read(pipe_fds[0], buffer, sizeof buffer)) != 0) {
        if (got > 0) {
            output.append(buffer, static_cast<std::size_t>(got));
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
        throw std::runtime_error("contender " + args.front() + " failed over " + kLinkNames[link]);
    ChildResult result;
    long peak = 0;
    if (std::sscanf(output.c_str(), "%lf %lf %ld %ld %ld %ld", &result.measurement.nanoseconds,
                    &result.measurement.cpu_nanoseconds, &result.measurement.examined,
                    &result.measurement.rewritten, &peak, &result.round_trips) != 6)
        throw std::runtime_error("contender " + args.front() + " said: " + output);
    result.peak_mb = static_cast<double>(peak) / 1024.0;
    return result;
}

struct Figures {
    Link link = kSocket;
    long records = 0;
    int runs = 0;
    double us[kContenders] = {}, cpu_us[kContenders] = {}, peak_mb[kContenders] = {};
    double trips[kContenders] = {}, commits[kContenders] = {};
};

std::vector<Figures> bench_size(const Options& o, long records) {
    const fs::path root = o.work / ("n" + std::to_string(records));
    fs::remove_all(root);
    make_fix_installation(root, records, 2);
    copy_installation_to_server(root);
    restore_server_code_table();
    const std::string before = server_code_digest();
    const long qualifying = qualifying_records(records, 2);
    const fs::path log = o.work / "fix.log";
    const fs::path trace = o.work / "fix.trc";
    std::vector<Figures> out;
    for (Link link : o.links) {
        Figures f;
        f.link = link;
        f.records = records;
        f.runs = link != kDelayed     ? o.runs
                 : o.delayed_runs > 0 ? o.delayed_runs
                 : records <= 10000   ? 3
                                      : 1;
        std::vector<double> us[kContenders], cpu[kContenders];
        std::string digest[kContenders];
        for (int run = 0; run < f.runs; ++run) {
            for (int c = 0; c < kContenders; ++c) {
                if (!o.contenders[c]) continue;
                restore_server_code_table();
                const long commits_before = server_commits();
                fs::remove(trace);
                std::vector<std::string> args;
                if (c == kFix) args = {"fix", root.string(), log.string(), trace.string()};
                if (c == kFixSingle)
                    args = {"fix", root.string(), log.string(), trace.string(), "1"};
                if (c == kPlain) args = {"plain"};
                if (c == kPipelined) args = {"pipelined"};
                ChildResult r = run_child(o, link, args);
                const long commits = server_commits() - commits_before;
                const Measurement& m = r.measurement;
                if (m.examined != records || m.rewritten != qualifying)
                    throw std::runtime_error(std::string(kContenderNames[c]) + " walked " +
                                             std::to_string(m.examined) + " and rewrote " +
                                             std::to_string(m.rewritten));
                if (run == 0) digest[c] = server_code_digest();
                us[c].push_back(m.nanoseconds / 1000 / static_cast<double>(records));
                cpu[c].push_back(m.cpu_nanoseconds / 1000 / static_cast<double>(records));
                f.peak_mb[c] = std::max(f.peak_mb[c], r.peak_mb);
                f.trips[c] = static_cast<double>(r.round_trips) / static_cast<double>(records);
                f.commits[c] = static_cast<double>(commits) / static_cast<double>(records);
                std::fprintf(stderr,
                             "  %-7s %7ld records, run %d, %-16s %9.2f us per record (%.2f CPU), "
                             "%.1f MB, %.3f round trips and %.3f commits per record\n",
                             kLinkNames[link], records, run + 1, kContenderNames[c], us[c].back(),
                             cpu[c].back(), r.peak_mb, f.trips[c], f.commits[c]);
            }
        }
        for (int c = 1; c < kContenders; ++c) {
            if (!o.contenders[c]) continue;
            if (digest[kFix] == before || digest[kFix] != digest[c])
                throw std::runtime_error("the contenders left different data behind");
        }
        for (int c = 0; c < kContenders; ++c) {
            if (!o.contenders[c]) continue;
            f.us[c] = median(us[c]);
            f.cpu_us[c] = median(cpu[c]);
        }
        out.push_back(f);
    }
    fs::remove_all(root);
    return out;
}

void print_results(const std::vector<Figures>& all) {
    std::printf(
        "\nRetention fix on a PostgreSQL server, half of the records rewritten; per record, "
        "median of the runs\n\n");
    std::printf("%-8s %8s %4s | %-20s | %9s %8s | %9s | %6s | %6s %6s\n", "link", "records", "runs",
                "contender", "us", "per s", "CPU us", "MB", "RT", "C");
    for (const Figures& f : all) {
        for (int c = 0; c < kContenders; ++c) {
            if (f.us[c] == 0) continue;  // not run
            std::printf("%-8s %8ld %4d | %-20s | %9.2f %8.0f | %9.2f | %6.1f | %6.3f %6.3f\n",
                        kLinkNames[f.link], f.records, f.runs, kContenderNames[c], f.us[c],
                        1e6 / f.us[c], f.cpu_us[c], f.peak_mb[c], f.trips[c], f.commits[c]);
        }
    }
    std::printf(
        "\nRT: round trips per record examined (the engine's sessions count theirs in the "
        "trace, the plain\nprograms their own); C: transactions the server committed per "
        "record (pg_stat_database).\n\nTargets\n");
    for (const Figures& f : all) {
        std::printf(
            "  over %-7s at %7ld: fix %.3f s in all, round trips per record %.3f (at most "
            "0.05)",
            kLinkNames[f.link], f.records, f.us[kFix] * static_cast<double>(f.records) / 1e6,
            f.trips[kFix]);
        if (f.us[kPipelined] > 0)
            std::printf(", fix / plain pipelined %.2f (at most 1.50)",
                        f.us[kFix] / f.us[kPipelined]);
        if (f.us[kFixSingle] > 0)
            std::printf(", ZELIO_GROUP=1 / groups %.2f", f.us[kFixSingle] / f.us[kFix]);
        std::printf("\n");
    }
}

void write_data(const fs::path& file, const std::vector<Figures>& all) {
    std::ofstream out(file, std::ios::trunc);
    out << "# link records, then for the fix, the fix with ZELIO_GROUP=1, plain and plain "
           "pipelined in turn: us, cpu_us, mb, rt, commits\n";
    for (const Figures& f : all) {
        out << f.link << ' ' << f.records;
        for (double v : f.us) out << ' ' << v;
        for (double v : f.cpu_us) out << ' ' << v;
        for (double v : f.peak_mb) out << ' ' << v;
        for (double v : f.trips) out << ' ' << v;
        for (double v : f.commits) out << ' ' << v;
        out << '\n';
    }
    if (!out) throw std::runtime_error("cannot write " + file.string());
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
        } else if (a == "--sizes") {
            o.sizes = parse_sizes(value());
        } else if (a == "--runs") {
            o.runs = std::atoi(value().c_str());
            if (o.runs < 1) throw std::invalid_argument("bad --runs");
        } else if (a == "--delayed-runs") {
            o.delayed_runs = std::atoi(value().c_str());
            if (o.delayed_runs < 1) throw std::invalid_argument("bad --delayed-runs");
        } else if (a == "--links") {
            o.links.clear();
            const std::string v = value() + ",";
            for (std::size_t pos = 0, comma; (comma = v.find(',', pos)) != std::string::npos;
                 pos = comma + 1) {
                const std::string name = v.substr(pos, comma - pos);
                auto it = std::find(kLinkNames, kLinkNames + kLinks, name);
                if (it == kLinkNames + kLinks) throw std::invalid_argument("unknown link " + name);
                o.links.push_back(static_cast<Link>(it - kLinkNames));
            }
        } else if (a == "--contenders") {
            std::fill(std::begin(o.contenders), std::end(o.contenders), false);
            const std::string v = value() + ",";
            for (std::size_t pos = 0, comma; (comma = v.find(',', pos)) != std::string::npos;
                 pos = comma + 1) {
                const std::string name = v.substr(pos, comma - pos);
                auto it = std::find(kContenderOptions, kContenderOptions + kContenders, name);
                if (it == kContenderOptions + kContenders)
                    throw std::invalid_argument("unknown contender " + name);
                o.contenders[it - kContenderOptions] = true;
            }
            if (!o.contenders[kFix]) throw std::invalid_argument("--contenders needs fix");
        } else if (a == "--netns") {
            o.netns = value();
        } else if (a == "--netns-host") {
            o.netns_host = value();
        } else if (a == "--netns-port") {
            o.netns_port = value();
        } else if (a == "--work") {
            o.work = value();
        } else if (a == "--data") {
            o.data = value();
        } else {
            throw std::invalid_argument("unknown argument " + a);
        }
    }
    if (o.netns.empty() != o.netns_host.empty())
        throw std::invalid_argument("--netns and --netns-host go together");
    if (o.netns.empty() && std::find(o.links.begin(), o.links.end(), kDelayed) != o.links.end()) {
        std::fprintf(stderr,
                     "pg_fix_bench: no network namespace given: the delayed link is "
                     "skipped\n");
        o.links.erase(std::remove(o.links.begin(), o.links.end(), kDelayed), o.links.end());
    }
    return o;
}

int bench_main(int argc, char** argv) {
    Options o;
    try {
        o = parse(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pg_fix_bench: %s\n%s", e.what(), kUsage);
        return 2;
    }
    bool own_work = false;
    if (o.work.empty()) {
        o.work = make_work_directory("pg-fix-bench");
        if (o.work.empty()) return 1;
        own_work = true;
    }
    try {
        std::vector<Figures> all;
        for (long n : o.sizes) {
            std::vector<Figures> f = bench_size(o, n);
            all.insert(all.end(), f.begin(), f.end());
        }
        print_results(all);
        if (!o.data.empty()) write_data(o.data, all);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pg_fix_bench: %s (data left in %s)\n", e.what(), o.work.c_str());
        return 1;
    }
    if (own_work) fs::remove_all(o.work);
    return 0;
}

}  // namespace
}  // namespace corvel::bench

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--child") == 0)
        return corvel::bench::child_main(argc, argv);
    return corvel::bench::bench_main(argc, argv);
}
