// `zelio load` on arbitrary input: all lines or none. A load that succeeds stores one record per
// line, each the line in Windows-1252 without trailing blanks; one that fails stores nothing.
#include <sqlite3.h>

#include <fstream>
#include <iostream>
#include <sstream>
#include <vector>

#include "codepage/cp1252.h"
#include "fuzz/fuzz_support.h"
#include "tools/commands.h"

using corvel::fuzz::Input;

namespace {

struct Target {
    const char* name;
    const char* table;
};
constexpr Target kTargets[] = {{"CODE", "CODE"}, {"PL_1", "PL_1"}, {"DB", "DB"}, {"UID", "UID"}};

class Database {
  public:
    Database() {
        const auto& root = corvel::fuzz::scratch_dir();
        std::ostringstream quiet;
        auto* old = std::cout.rdbuf(quiet.rdbuf());
        zelio::tool::create("z", "zz");
        std::cout.rdbuf(old);
        if (sqlite3_open((root / "z" / "zz.sqlite").c_str(), &db_) != SQLITE_OK)
            corvel::fuzz::broken("open the database");
    }

    std::vector<std::string> records(const char* table) {
        std::vector<std::string> out;
        sqlite3_stmt* select = nullptr;
        const std::string sql = std::string("SELECT record FROM \"") + table + "\" ORDER BY rowid";
        sqlite3_prepare_v2(db_, sql.c_str(), -1, &select, nullptr);
        while (sqlite3_step(select) == SQLITE_ROW) {
            const auto* bytes = static_cast<const char*>(sqlite3_column_blob(select, 0));
            out.emplace_back(bytes != nullptr ? bytes : "",
                             static_cast<std::size_t>(sqlite3_column_bytes(select, 0)));
        }
        sqlite3_finalize(select);
        return out;
    }

    void empty(const char* table) {
        const std::string sql = std::string("DELETE FROM \"") + table + "\"";
        sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr);
    }

  private:
    sqlite3* db_ = nullptr;
};

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        pos = end + 1;
    }
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Database database;
    static const std::string path = (corvel::fuzz::scratch_dir() / "load.txt").string();
    Input input(data, size);
    const Target& target = kTargets[input.byte() % std::size(kTargets)];
    const std::string text = input.rest();
    {
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file.write(text.data(), static_cast<std::streamsize>(text.size()));
    }

    bool loaded = false;
    std::ostringstream quiet;
    auto* old = std::cout.rdbuf(quiet.rdbuf());
    try {
        loaded = zelio::tool::load("z", "zz", target.name, path) == 0;
    } catch (const zelio::tool::Failure&) {
    }
    std::cout.rdbuf(old);

    const std::vector<std::string> stored = database.records(target.table);
    if (!loaded) {
        FUZZ_CHECK(stored.empty(), "a failed load stores nothing");
        return 0;
    }
    const std::vector<std::string> lines = lines_of(text);
    FUZZ_CHECK(stored.size() == lines.size(), "one record a line");
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string expected = corvel::utf8_to_cp1252(lines[i]);
        expected.erase(expected.find_last_not_of(' ') + 1);
        FUZZ_CHECK(stored[i] == expected, "line " + std::to_string(i + 1) + ": " + lines[i]);
    }
    database.empty(target.table);
    return 0;
}
