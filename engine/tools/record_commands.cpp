// load and dump: the records of one file, one a line, UTF-8 outside and Windows-1252 inside.
#include <deque>
#include <fstream>
#include <iostream>
#include <optional>
#include <unordered_map>

#include "codepage/cp1252.h"
#include "common/paths.h"
#include "common/schema.h"
#include "tools/commands.h"

namespace zelio::tool {
namespace {

// "PL_1" names the file PL of sub-type 1; any other text a file of sub-type 0.
FileDef find_file(const Locator& locator, const std::string& name) {
    std::string code = name;
    int subtype = 0;
    size_t underscore = name.rfind('_');
    if (underscore != std::string::npos && underscore + 1 < name.size() &&
        name.find_first_not_of("0123456789", underscore + 1) == std::string::npos &&
        name.size() - underscore <= 6) {
        code = name.substr(0, underscore);
        subtype = std::stoi(name.substr(underscore + 1));
    }
    std::optional<FileDef> file =
        storage_admin().file(locator, code, static_cast<int16_t>(subtype));
    if (!file) throw Failure("no file " + name + " in this database");
    if (file->key_length < 1 || file->key_length > schema::kRecordSize) {
        throw Failure("file " + name + " has a bad key length");
    }
    return *file;
}

std::string_view without_trailing_blanks(std::string_view bytes) {
    return trim_trailing_blanks(bytes);
}

}  // namespace

int load(const std::string& dir, const std::string& prefix, const std::string& code,
         const std::string& input) {
    Locator locator = command_locator(dir, prefix);
    FileDef file = find_file(locator, code);
    std::string table = schema::table_name(file.code, file.subtype);
    std::ifstream opened;
    if (!input.empty()) {
        opened.open(input, std::ios::binary);
        if (!opened) throw Failure("cannot read " + input);
    }
    std::istream& in = input.empty() ? std::cin : opened;

    // Nothing is stored unless every line is: the writer rolls back when a line fails. The lines
    // are read one at a time and only the keys of the last ones are kept: a writer reports a key
    // the file has already (or a line has given before) at most kWriterReportDelay inserts
    // later, and the line of that key names it then.
    std::unique_ptr<Writer> writer = storage_admin().load(locator);
    std::unordered_map<std::string, size_t> line_of;  // of the keys in `recent`
    std::deque<std::pair<std::string, size_t>> recent;
    auto duplicate = [&](const std::string& key, size_t line) {
        return Failure("line " + std::to_string(line) + ": duplicate key '" +
                       corvel::cp1252_to_utf8(key) + "'");
    };
    auto rethrow = [&](const AdminError& e, size_t line) {
        if (e.kind() != AdminError::Kind::kDuplicateKey) {
            throw Failure("line " + std::to_string(line) + ": " + e.what());
        }
        auto it = line_of.find(e.key());
        throw duplicate(e.key(), it != line_of.end() ? it->second : line);
    };
    size_t count = 0;
    size_t line_no = 0;
    std::string text;
    while (std::getline(in, text)) {
        std::string_view line(text);
        ++line_no;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        std::string where = "line " + std::to_string(line_no) + ": ";
        if (line.empty()) throw Failure(where + "empty line");
        std::string record = corvel::utf8_to_cp1252(line);
        if (corvel::cp1252_to_utf8(record) != line) {
            throw Failure(where + "not UTF-8, or a character that Windows-1252 cannot hold");
        }
        if (record.size() > static_cast<size_t>(schema::kRecordSize)) {
            throw Failure(where + "longer than " + std::to_string(schema::kRecordSize) + " bytes");
        }
        std::string key = record.substr(0, file.key_length);
        key.resize(file.key_length, ' ');
        line_of[key] = line_no;
        recent.emplace_back(key, line_no);
        if (recent.size() > kWriterReportDelay) {
            auto it = line_of.find(recent.front().first);
            if (it != line_of.end() && it->second == recent.front().second) line_of.erase(it);
            recent.pop_front();
        }
        try {
            writer->insert(file, key, without_trailing_blanks(record));
        } catch (const AdminError& e) {
            rethrow(e, line_no);
        }
        ++count;
    }
    if (in.bad())
        throw Failure(input.empty() ? "cannot read the standard input" : "cannot read " + input);
    try {
        writer->commit();
    } catch (const AdminError& e) {
        if (e.kind() == AdminError::Kind::kDuplicateKey) rethrow(e, line_no);
        throw;
    }
    std::cout << "loaded " << count << " records into " << table << '\n';
    return 0;
}

int dump(const std::string& dir, const std::string& prefix, const std::string& code) {
    Locator locator = command_locator(dir, prefix);
    FileDef file = find_file(locator, code);
    std::string line;
    storage_admin().dump(locator, file, [&](std::string_view, std::string_view record) {
        line = corvel::cp1252_to_utf8(without_trailing_blanks(record));
        line += '\n';
        std::cout << line;
    });
    std::cout << std::flush;
    if (!std::cout) throw Failure("cannot write the records");
    return 0;
}

}  // namespace zelio::tool
