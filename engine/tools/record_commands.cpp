// load and dump: the records of one file, one a line, UTF-8 outside and Windows-1252 inside.
#include <sqlite3.h>

#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include "common/paths.h"
#include "common/schema.h"
#include "diag/cp1252.h"
#include "tools/commands.h"
#include "tools/sqlite_db.h"

namespace zelio::tool {
namespace {

struct FileRef {
    std::string table;
    int key_length = 0;
};

// "PL_1" names the file PL of sub-type 1; any other text a file of sub-type 0.
FileRef find_file(const Db& db, const std::string& name) {
    std::string code = name;
    int subtype = 0;
    size_t underscore = name.rfind('_');
    if (underscore != std::string::npos && underscore + 1 < name.size() &&
        name.find_first_not_of("0123456789", underscore + 1) == std::string::npos &&
        name.size() - underscore <= 6) {
        code = name.substr(0, underscore);
        subtype = std::stoi(name.substr(underscore + 1));
    }
    Stmt find(db, "SELECT key_length FROM zelio_files WHERE code = ?1 AND subtype = ?2");
    find.bind_text(1, code).bind_int(2, subtype);
    if (find.step() != SQLITE_ROW) throw Failure("no file " + name + " in this database");
    FileRef ref{schema::table_name(code, static_cast<int16_t>(subtype)), find.column_int(0)};
    if (ref.key_length < 1 || ref.key_length > schema::kRecordSize) {
        throw Failure("file " + name + " has a bad key length");
    }
    return ref;
}

std::string read_input(const std::string& input) {
    if (input.empty()) {
        return std::string(std::istreambuf_iterator<char>(std::cin), {});
    }
    std::ifstream in(input, std::ios::binary);
    if (!in) throw Failure("cannot read " + input);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string_view without_trailing_blanks(std::string_view bytes) {
    return trim_trailing_blanks(bytes);
}

}  // namespace

int load(const std::string& dir, const std::string& prefix, const std::string& code,
         const std::string& input) {
    Db db(database_file(dir, prefix, true), SQLITE_OPEN_READWRITE);
    FileRef file = find_file(db, code);
    std::string text = read_input(input);

    Stmt insert(db, "INSERT INTO " + schema::quoted(file.table) + "(key, record) VALUES (?1, ?2)");
    db.exec("BEGIN IMMEDIATE");
    size_t count = 0;
    size_t line_no = 0;
    try {
        size_t pos = 0;
        while (pos < text.size()) {
            size_t end = text.find('\n', pos);
            if (end == std::string::npos) end = text.size();
            std::string_view line(text.data() + pos, end - pos);
            pos = end + 1;
            ++line_no;
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            std::string where = "line " + std::to_string(line_no) + ": ";
            if (line.empty()) throw Failure(where + "empty line");
            std::string record = corvel::utf8_to_cp1252(line);
            if (corvel::cp1252_to_utf8(record) != line) {
                throw Failure(where + "not UTF-8, or a character that Windows-1252 cannot hold");
            }
            if (record.size() > static_cast<size_t>(schema::kRecordSize)) {
                throw Failure(where + "longer than " + std::to_string(schema::kRecordSize) +
                              " bytes");
            }
            std::string key = record.substr(0, file.key_length);
            key.resize(file.key_length, ' ');
            insert.bind(1, key).bind(2, without_trailing_blanks(record));
            int rc = insert.step();
            insert.reset();
            if ((rc & 0xff) == SQLITE_CONSTRAINT) {
                throw Failure(where + "duplicate key '" + corvel::cp1252_to_utf8(key) + "'");
            }
            if (rc != SQLITE_DONE) throw Failure(where + db.error());
            ++count;
        }
        db.exec("COMMIT");
    } catch (...) {
        sqlite3_exec(db.get(), "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
    std::cout << "loaded " << count << " records into " << file.table << '\n';
    return 0;
}

int dump(const std::string& dir, const std::string& prefix, const std::string& code) {
    Db db(database_file(dir, prefix, true), SQLITE_OPEN_READWRITE);
    FileRef file = find_file(db, code);
    Stmt rows(db, "SELECT record FROM " + schema::quoted(file.table) + " ORDER BY key");
    int rc;
    std::string out;
    while ((rc = rows.step()) == SQLITE_ROW) {
        out += corvel::cp1252_to_utf8(without_trailing_blanks(rows.column(0)));
        out += '\n';
    }
    if (rc != SQLITE_DONE) throw Failure(db.error());
    std::cout << out << std::flush;
    if (!std::cout) throw Failure("cannot write the records");
    return 0;
}

}  // namespace zelio::tool
