#include "bench/bench_installation.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string_view>

#include "codepage/cp1252.h"

namespace corvel::bench {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kRecordSize = 1536;

uint64_t mix(uint64_t x) {
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

// A record buffer of blanks with texts placed at their offsets, each cut to its width.
class RecordBuilder {
  public:
    RecordBuilder() : bytes_(kRecordSize, ' ') {}
    RecordBuilder& put(std::size_t offset, std::size_t width, std::string_view text) {
        bytes_.replace(offset, std::min(width, text.size()), text.substr(0, width));
        return *this;
    }
    std::string stored() const {
        std::string out = bytes_;
        out.erase(out.find_last_not_of(' ') + 1);
        return out;
    }

  private:
    std::string bytes_;
};

// Windows-1252 bytes: a few letters beyond ASCII, as descriptions in European offices have them.
constexpr std::array<std::string_view, 16> kSubjects = {"Personnel files",
                                                        "Correspondance g\xe9n\xe9rale",
                                                        "Board minutes",
                                                        "Gesch\xe4"
                                                        "ftsberichte",
                                                        "Contracts and leases",
                                                        "Tax returns",
                                                        "Project records",
                                                        "Health and safety reports",
                                                        "Payroll registers",
                                                        "Legal opinions",
                                                        "Building plans",
                                                        "\xc6r\xf8 office circulars",
                                                        "Insurance policies",
                                                        "Customer complaints",
                                                        "Audit working papers",
                                                        "Press cuttings"};
constexpr std::array<std::string_view, 8> kQualifiers = {
    " - originals",   " (closed)",      " and annexes", " - regional offices",
    " - head office", " - copies held", " for review",  " of subsidiaries"};
constexpr std::array<std::string_view, 6> kRemarks = {
    "Review with the legal department before destruction. ",
    "Transferred from the former filing system in 1998. ",
    "Keep the originals; scanned copies are not accepted by the auditors. ",
    "Contact the records manager for access requests. ",
    "Subject to the archive regulations of the parent company. ",
    "Destroy under supervision; certificate of destruction required. "};
constexpr std::array<std::string_view, 12> kSeries = {"ADM", "FIN", "HRM", "LEG", "OPS", "PRJ",
                                                      "TAX", "EST", "SAL", "AUD", "COM", "IT"};
constexpr std::array<std::string_view, 4> kSentences = {"Destroy", "Transfer to archives", "Review",
                                                        "Destroy after audit"};
constexpr std::array<std::string_view, 4> kCustody = {"Records Centre", "Department",
                                                      "Off-site store", "Archives"};
constexpr std::array<std::string_view, 4> kSources = {"Records Act 1998 s12", "Company policy 4.2",
                                                      "Tax Code art. 102", "Audit standard 230"};

template <std::size_t N>
std::string_view pick(const std::array<std::string_view, N>& list, uint64_t r) {
    return list[r % N];
}

std::string description(uint64_t r) {
    std::string text(pick(kSubjects, r));
    if ((r >> 8) % 3 != 0) text += pick(kQualifiers, r >> 12);
    return text;
}

std::string remarks(uint64_t r) {
    const std::size_t length = (r >> 16) % 256;  // 0 to 255, the whole width now and then
    std::string text;
    for (uint64_t k = r; text.size() < length; k = mix(k)) text += pick(kRemarks, k);
    text.resize(length);
    return text;
}

std::string two_digits(uint64_t n) {
    char text[8];
    std::snprintf(text, sizeof text, "%02u", static_cast<unsigned>(n % 100));
    return text;
}

std::string four_digits(uint64_t n) {
    char text[8];
    std::snprintf(text, sizeof text, "%04u", static_cast<unsigned>(n % 10000));
    return text;
}

std::string code_of(long index) {
    char text[16];
    std::snprintf(text, sizeof text, "%s-%06ld", std::string(pick(kSeries, index)).c_str(),
                  (index / static_cast<long>(kSeries.size())) % 1000000);
    return text;
}

void write_file(const fs::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

// One record a line, UTF-8, as the admin tool loads them.
void load(const fs::path& root, const std::string& directory, const std::string& prefix,
          const std::string& code, const std::vector<std::string>& records) {
    std::string text;
    for (const std::string& r : records) text += cp1252_to_utf8(r) + '\n';
    const fs::path file = root / ("load-" + code + ".txt");
    write_file(file, text);
    run_zelio(root, {"load", directory, prefix, code, file.string()});
    fs::remove(file);
}

std::string db_record(std::string_view name, std::string_view directory, std::string_view prefix) {
    return RecordBuilder().put(0, 10, name).put(10, 46, directory).put(116, 3, prefix).stored();
}

std::string conf_record(std::string_view key, std::string_view version) {
    return RecordBuilder().put(0, 3, key).put(438, 4, version).stored();
}

}  // namespace

std::string code_record(long index, int every) {
    const uint64_t r = mix(static_cast<uint64_t>(index));
    std::string kind = "S";
    std::string calc_type = "M";
    if (index % every != 0) {
        if ((index / every) % 2 == 0) {
            calc_type = std::array<std::string, 3>{"F", "C", " "}[r % 3];
        } else {
            kind = std::array<std::string, 3>{"F", "A", "D"}[r % 3];
        }
    }
    RecordBuilder record;
    record.put(0, 1, kind)
        .put(1, 10, code_of(index))
        .put(11, 70, description(r))
        .put(81, 255, remarks(r))
        .put(336, 1, calc_type)
        .put(337, 4, four_digits(1 + (r >> 20) % 25))
        .put(341, 4, four_digits((r >> 24) % 50))
        .put(345, 1, (r >> 28) % 2 ? "Y" : "M")
        .put(346, 30, pick(kSentences, r >> 30))
        .put(376, 30, pick(kCustody, r >> 32))
        .put(406, 3, (r >> 34) % 2 ? "CLS" : "CRE")
        .put(409, 1, (r >> 35) % 2 ? "Y" : "N")
        .put(410, 2, two_digits((r >> 36) % 13))
        .put(412, 20, pick(kSources, r >> 40))
        .put(432, 1, "Y")
        .put(433, 1, "N")
        .put(512, 6, "00000" + std::to_string((r >> 44) % 10));
    if ((r >> 48) % 5 == 0)
        record.put(600, 60, "Migrated from the 4.0 database; check the periods.");
    return record.stored();
}

long qualifying_records(long records, int every) {
    return (records + every - 1) / every;
}

fs::path zelio_tool() {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) throw std::runtime_error("cannot find the running program: " + ec.message());
    return self.parent_path() / "zelio";
}

ToolTimes run_zelio(const fs::path& root, const std::vector<std::string>& args) {
    const fs::path tool = zelio_tool();
    if (!fs::exists(tool))
        throw std::runtime_error(tool.string() + " is missing: build the zelio target first");
    const fs::path output = root / "zelio-output.txt";
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        std::FILE* out = std::freopen(output.c_str(), "w", stdout);
        if (out == nullptr || dup2(fileno(stdout), 2) < 0) _exit(127);
        setenv("ZELIO_DATA_ROOT", root.c_str(), 1);
        std::vector<char*> argv;
        std::string program = tool.string();
        argv.push_back(program.data());
        std::vector<std::string> copies = args;
        for (std::string& a : copies) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0) {
        if (errno != EINTR) throw std::runtime_error("wait4 failed");
    }
    ToolTimes times;
    times.nanoseconds =
        std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    const auto ns = [](const timeval& t) { return t.tv_sec * 1e9 + t.tv_usec * 1e3; };
    times.cpu_nanoseconds = ns(usage.ru_utime) + ns(usage.ru_stime);
    times.peak_kb = usage.ru_maxrss;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::ifstream in(output);
        std::string text((std::istreambuf_iterator<char>(in)), {});
        std::string command = "zelio";
        for (const std::string& a : args) command += " " + a;
        throw std::runtime_error(command + " failed: " + text);
    }
    fs::remove(output);
    return times;
}

void make_fix_installation(const fs::path& root, long records, int every) {
    fs::create_directories(root / "data");
    fs::create_directories(root / kBenchDirectory);
    run_zelio(root, {"create", "data", "std"});
    load(root, "data", "std", "DB",
         {db_record("STANDARD", "data", "std"),
          db_record(kBenchName, kBenchDirectory, kBenchPrefix)});
    load(root, "data", "std", "CONF", {conf_record("C00", "500A")});
    run_zelio(root, {"create", kBenchDirectory, kBenchPrefix});
    load(root, kBenchDirectory, kBenchPrefix, "CONF", {conf_record("C00", "500A")});
    constexpr long kChunk = 200000;  // the load file of a million records stays small
    for (long first = 0; first < records; first += kChunk) {
        std::vector<std::string> codes;
        for (long i = first; i < std::min(records, first + kChunk); ++i)
            codes.push_back(code_record(i, every));
        load(root, kBenchDirectory, kBenchPrefix, "CODE", codes);
    }
}

std::vector<std::string> make_many_databases(const fs::path& root, int databases, long records,
                                             int every) {
    std::vector<std::string> codes;
    for (long i = 0; i < records; ++i) codes.push_back(code_record(i, every));
    std::vector<std::string> names = {"STANDARD"};
    std::vector<std::string> db_records = {db_record("STANDARD", "data", "std")};
    fs::create_directories(root / "data");
    run_zelio(root, {"create", "data", "std"});
    for (int d = 1; d < databases; ++d) {
        const std::string number = std::to_string(100 + d).substr(1);
        const std::string directory = "db" + number;
        names.push_back("DB" + number);
        db_records.push_back(db_record(names.back(), directory, "dbs"));
        fs::create_directories(root / directory);
        run_zelio(root, {"create", directory, "dbs"});
        load(root, directory, "dbs", "CONF", {conf_record("C00", "500A")});
        load(root, directory, "dbs", "CODE", codes);
    }
    load(root, "data", "std", "DB", db_records);
    load(root, "data", "std", "CONF", {conf_record("C00", "500A")});
    load(root, "data", "std", "CODE", codes);
    return names;
}

long make_listing_installation(const fs::path& root, int databases) {
    struct Template {
        std::string version;  // empty: no C00 record
        fs::path file;
    };
    std::vector<Template> templates = {{"500A", {}}, {"400A", {}}, {"500a", {}}, {"", {}}};
    fs::create_directories(root / "templates");
    for (std::size_t t = 0; t < templates.size(); ++t) {
        const std::string prefix = "t" + std::to_string(t);
        run_zelio(root, {"create", "templates", prefix});
        load(root, "templates", prefix, "CONF",
             {templates[t].version.empty() ? conf_record("C01", "500A")
                                           : conf_record("C00", templates[t].version)});
        templates[t].file = root / "templates" / (prefix + ".sqlite");
    }

    fs::create_directories(root / "data");
    fs::copy_file(templates[0].file, root / "data" / "std.sqlite");
    std::vector<std::string> db_records = {db_record("STANDARD", "data", "std")};
    long listed = 1;
    for (int i = 1; i < databases; ++i) {
        std::size_t t = 0;
        if (i % 10 == 3) t = 1;
        if (i % 10 == 7) t = 2;
        if (i % 20 == 9) t = 3;
        char name[16], directory[32];
        std::snprintf(name, sizeof name, "SITE%04d", i);
        std::snprintf(directory, sizeof directory, "sites\\s%04d", i);
        fs::create_directories(root / "sites" / ("s" + std::to_string(10000 + i).substr(1)));
        fs::copy_file(templates[t].file,
                      root / "sites" / ("s" + std::to_string(10000 + i).substr(1)) / "db.sqlite");
        db_records.push_back(db_record(name, directory, "db"));
        if (t == 0 || t == 2) ++listed;
    }
    load(root, "data", "std", "DB", db_records);
    fs::remove_all(root / "templates");
    return listed;
}

}  // namespace corvel::bench
