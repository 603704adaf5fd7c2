#include "tests/fix/fix_fixture.h"

#include <sqlite3.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>

#include "app/state.h"
#include "fix/fix_log.h"
#include "io/dictionary/dictionary.h"
#include "io/engine.h"
#include "io/file_table.h"
#include "io/record_ops.h"

namespace corvel::test {
namespace {

bool is_standard(const DatabaseSpec& spec) {
    return spec.directory == "data" && spec.prefix == "std";
}

std::string db_record(const DatabaseSpec& spec) {
    return make_record(
        {field(0, 10, spec.name), field(10, 46, spec.directory), field(116, 3, spec.prefix)});
}

std::vector<std::string> conf_records(const DatabaseSpec& spec) {
    if (!spec.version) return {make_record({field(0, 3, "C01"), field(438, 4, "500A")})};
    return {make_record({field(0, 3, "C00"), field(438, 4, *spec.version)})};
}

std::string narrow(const std::wstring& text) {
    return std::string(text.begin(), text.end());
}

}  // namespace

Placed field(int offset, int length, const std::string& value) {
    std::string bytes = value;
    bytes.resize(static_cast<std::size_t>(length), ' ');
    return Placed{offset, bytes};
}

std::string code_record(const CodeFields& f) {
    std::vector<Placed> placed = f.extra;
    placed.push_back(field(0, 1, f.kind));
    placed.push_back(field(1, 10, f.code));
    placed.push_back(field(11, 70, f.description));
    placed.push_back(field(81, 255, f.remarks));
    placed.push_back(field(336, 1, f.calc_type));
    placed.push_back(field(346, 30, f.sentence));
    placed.push_back(field(376, 30, f.custody));
    placed.push_back(field(412, 20, f.source));
    placed.push_back(field(512, 6, f.security));
    return make_record(placed);
}

RawInstallation::RawInstallation(const std::vector<DatabaseSpec>& databases) {
    if (const char* old = std::getenv("ZELIO_DATA_ROOT")) previous_root_ = old;
    setenv("ZELIO_DATA_ROOT", root().c_str(), 1);

    DatabaseSpec standard{"STANDARD", "data", "std", "500A", {}, true};
    std::vector<std::string> db_file;
    for (const DatabaseSpec& spec : databases) {
        db_file.push_back(db_record(spec));
        if (is_standard(spec)) standard = spec;
    }
    create_database(directory_of(standard), "std",
                    {{"DB", 0, 10, db_file},
                     {"CONF", 0, 3, conf_records(standard)},
                     {"CODE", 0, 11, standard.codes}});
    for (const DatabaseSpec& spec : databases) {
        if (is_standard(spec) || !spec.create) continue;
        create_database(directory_of(spec), spec.prefix,
                        {{"CONF", 0, 3, conf_records(spec)}, {"CODE", 0, 11, spec.codes}});
    }
}

RawInstallation::~RawInstallation() {
    if (previous_root_)
        setenv("ZELIO_DATA_ROOT", previous_root_->c_str(), 1);
    else
        unsetenv("ZELIO_DATA_ROOT");
}

std::filesystem::path RawInstallation::directory_of(const DatabaseSpec& spec) const {
    std::string dir = spec.directory;
    while (!dir.empty() && dir.back() == ' ') dir.pop_back();
    for (char& c : dir) {
        if (c == '\\') c = '/';
    }
    return root() / dir;
}

std::filesystem::path RawInstallation::file_of(const DatabaseSpec& spec) const {
    return directory_of(spec) / (spec.prefix + ".sqlite");
}

std::vector<std::string> RawInstallation::codes_of(const DatabaseSpec& spec) const {
    return stored_records(directory_of(spec), spec.prefix, "CODE");
}

void RawInstallation::execute(const DatabaseSpec& spec, const std::string& sql) const {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file_of(spec).c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        throw std::runtime_error("cannot open " + file_of(spec).string());
    }
    char* error = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    std::string message = error != nullptr ? error : "";
    sqlite3_free(error);
    sqlite3_close(db);
    if (rc != SQLITE_OK) throw std::runtime_error(sql + ": " + message);
}

ProgramConnection::ProgramConnection() {
    reset_app_state();
    reset_file_table();
    reset_dictionary();
    vb_io_init_files();
    init_dictionary();
    vb_io_connect(0, ConnHandle);
    if (vb_io_erc != 0) return;
    vb_io_setup(ConnHandle);
    connected_ = vb_io_erc == 0;
}

ProgramConnection::~ProgramConnection() {
    vb_io_appTerminate();
    if (ConnHandle != -1) vb_io_disconnect(0, ConnHandle);
    reset_file_table();
    reset_dictionary();
    reset_app_state();
}

OtherUser::OtherUser() : block_(ZELIO_BLOCK_SIZE, 0) {
    const EngineApi* api = engine();
    if (api == nullptr) throw std::runtime_error("no engine");
    if (api->io_connect(0, &handle_) != 0 || api->io_setup(handle_) != 0)
        throw std::runtime_error("the second connection failed");
}

OtherUser::~OtherUser() {
    if (open_) close();
    if (const EngineApi* api = engine()) api->io_disconnect(0, handle_);
}

int16_t OtherUser::select(const std::string& directory, const std::string& prefix) {
    std::string d = directory, p = prefix;
    return engine()->io_setDirectory(handle_, d.data(), p.data());
}

int16_t OtherUser::open(const std::string& code, bool exclusive) {
    std::fill(block_.begin(), block_.end(), 0);
    std::memset(block_.data() + ZELIO_OFF_FILE_CODE, ' ', ZELIO_FILE_CODE_SIZE);
    std::memcpy(block_.data() + ZELIO_OFF_FILE_CODE, code.data(),
                std::min<std::size_t>(code.size(), ZELIO_FILE_CODE_SIZE));
    std::memcpy(block_.data() + ZELIO_OFF_CONNECTION, &handle_, sizeof handle_);
    char text[1] = {0};
    const int16_t result = exclusive ? engine()->io_open_exclusive(block_.data(), text)
                                     : engine()->io_open(block_.data(), text);
    open_ = result == 0;
    return result;
}

int16_t OtherUser::close() {
    open_ = false;
    return engine()->io_close(block_.data());
}

int16_t OtherUser::lock_record(const std::string& key) {
    std::memset(block_.data() + ZELIO_OFF_RECORD, ' ', ZELIO_RECORD_SIZE);
    std::memcpy(block_.data() + ZELIO_OFF_RECORD, key.data(), key.size());
    if (int16_t r = engine()->io_start(block_.data(), 0, 0, ZELIO_START_NOT_BELOW); r != 0)
        return r;
    return engine()->io_next(block_.data(), 1);
}

std::vector<std::string> log_times(std::time_t from, std::time_t to) {
    std::set<std::string> seen;
    std::vector<std::string> times;
    for (std::time_t t = from; t <= to + 1; t += 1) {
        const std::string text = narrow(format_log_time(t));
        if (seen.insert(text).second) times.push_back(text);
    }
    return times;
}

bool matches_with_times(const std::string& actual, const std::string& expected,
                        const std::vector<std::string>& times) {
    const std::size_t mark = expected.find("{T}");
    if (mark == std::string::npos) return actual == expected;
    if (actual.compare(0, mark, expected, 0, mark) != 0) return false;
    for (const std::string& time : times) {
        if (actual.compare(mark, time.size(), time) == 0 &&
            matches_with_times(actual.substr(mark + time.size()), expected.substr(mark + 3), times))
            return true;
    }
    return false;
}

std::string file_bytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string log_header() {
    return std::string(28, ' ') + "Corvel Mender  \r\n\r\nStarted at:     {T}\r\n\r\n";
}

}  // namespace corvel::test
