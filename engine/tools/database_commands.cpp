// create, files, backup and copy: whole databases.
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "codepage/cp1252.h"
#include "common/paths.h"
#include "common/schema.h"
#include "tools/commands.h"
#include "tools/file_list.h"
#include "zelio32.h"

namespace zelio::tool {
namespace {

// The standard database and the fields of its DB records that name the others.
constexpr const char* kStandardDirectory = "data";
constexpr const char* kStandardPrefix = "std";
constexpr size_t kDbNameLength = 10;
constexpr size_t kDbDirectoryOffset = 10, kDbDirectoryLength = 46;
constexpr size_t kDbPrefixOffset = 116, kDbPrefixLength = 3;

}  // namespace

std::string engine_text(const std::string& utf8, const std::string& what) {
    std::string text = corvel::utf8_to_cp1252(utf8);
    if (corvel::cp1252_to_utf8(text) != utf8) {
        throw Failure(what +
                      " has a character that Windows-1252 cannot hold, so no DB record can "
                      "name it: " +
                      utf8);
    }
    return text;
}

Locator command_locator(const std::string& dir, const std::string& prefix) {
    return make_locator(engine_text(dir, "the directory"), engine_text(prefix, "the prefix"));
}

Admin& storage_admin() {
    static std::unique_ptr<Admin> admin = [] {
        Backend* backend = nullptr;
        std::string reason;
        if (zelio::backend(&backend, &reason) != ZELIO_OK) throw Failure(reason);
        return backend->admin();
    }();
    return *admin;
}

std::string database_name(const std::string& dir, const std::string& prefix, bool must_exist) {
    return storage_admin().where(command_locator(dir, prefix), must_exist);
}

int create(const std::string& dir, const std::string& prefix) {
    Locator locator = command_locator(dir, prefix);
    if (locator.prefix.size() > 3) throw Failure("a prefix has at most 3 characters: " + prefix);
    std::string name = storage_admin().where(locator, false);
    std::vector<FileDef> defs;
    for (const FileSpec& f : standard_files()) defs.push_back({f.code, f.subtype, f.key_length});
    storage_admin().create(locator, defs)->commit();
    std::cout << "created " << name << " with " << defs.size() << " files\n";
    return 0;
}

int files(const std::string& dir, const std::string& prefix) {
    for (const FileEntry& f : storage_admin().files(command_locator(dir, prefix))) {
        std::cout << schema::table_name(f.def.code, f.def.subtype) << ' ' << f.def.code << ' '
                  << f.def.subtype << ' ' << f.def.key_length << ' '
                  << (f.records ? std::to_string(*f.records) : std::string("missing")) << '\n';
    }
    return 0;
}

int backup(const std::string& dir, const std::string& prefix, const std::string& dest) {
    storage_admin().backup(command_locator(dir, prefix), dest);
    std::cout << "backed up to " << dest << '\n';
    return 0;
}

namespace {

std::unique_ptr<Admin> admin_of(const std::string& name) {
    Backend* backend = nullptr;
    std::string error;
    if (!find_backend({name, "zelio copy"}, &backend, &error)) throw Failure(error);
    return backend->admin();
}

// Now in UTC, as the history writes its times.
std::string utc_now() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
    return text;
}

// The part of a server database's name that says which database it is, without the server
// ("postgresql:DIR|PREFIX on HOST..." -> "postgresql:DIR|PREFIX"): a server reached another
// way (a socket, another host name) is still the one a mark names.
std::string without_server(const std::string& name) {
    return name.substr(0, name.find(" on "));
}

// Both storages of one copy.
struct Storages {
    std::string to;
    std::unique_ptr<Admin> source, target;
};

Storages storages_for(const std::string& to) {
    const std::string from = to == "sqlite" ? "postgresql" : "sqlite";
    return {to, admin_of(from), admin_of(to)};
}

// Copies one database; returns the line that says what was done. A database file already
// copied to the server is refused, whatever directory names it: one database, one schema.
std::string copy_one(Storages& s, const Locator& locator) {
    Admin& source = *s.source;
    Admin& target = *s.target;
    const bool to_server = s.to == "postgresql";
    if (to_server) {
        if (std::optional<MovedMark> mark = source.moved(locator)) {
            throw Failure(source.where(locator, false) + " was copied to " + mark->target + " at " +
                          mark->at + " already; a database is copied to the server once");
        }
    }
    std::string source_name = source.where(locator, true);
    std::string target_name = target.where(locator, false);
    // Back from the server into the file it was moved from: the file takes the server's records
    // and is live again. Into any other existing file: refused (create() says so).
    std::optional<MovedMark> back;
    if (!to_server) back = target.moved(locator);
    if (back && without_server(back->target) != without_server(source_name)) {
        throw Failure(target_name + " was moved to " + back->target + ", not to " + source_name +
                      "; it is left as it is");
    }

    std::vector<FileEntry> entries = source.files(locator);
    std::vector<FileDef> defs;
    for (const FileEntry& e : entries) {
        if (!e.records) {
            throw Failure("the table of file " + schema::table_name(e.def.code, e.def.subtype) +
                          " is missing in " + source_name + "; nothing is copied");
        }
        defs.push_back(e.def);
    }
    // On the way to the server the file is marked moved in a transaction that holds its write
    // lock from before the first read until after the server's commit: nobody changes it in
    // between, and a copy that fails leaves it unmarked.
    std::unique_ptr<Writer> mark;
    if (to_server) mark = source.mark_moved(locator, {target_name, utc_now()});
    // The new database and its records become visible together, or not at all.
    std::unique_ptr<Writer> writer =
        back ? target.replace_moved(locator, defs) : target.create(locator, defs);
    int64_t records = 0;
    for (const FileDef& def : defs) {
        source.dump(locator, def, [&](std::string_view key, std::string_view record) {
            writer->insert(def, key, record);
            ++records;
        });
    }
    writer->commit();
    std::string done = "copied " + std::to_string(records) + " records in " +
                       std::to_string(defs.size()) + " files from " + source_name + " to " +
                       target_name;
    if (mark) {
        // Killed here, the server has the database and the file is unmarked: a second copy is
        // refused as "already exists on" the server until the server's copy is dropped (README,
        // Shared installations).
        mark->commit();
        done += "; " + source_name + " is marked as moved";
    }
    if (back) done += "; " + target_name + " is live again";
    return done;
}

// What the source storage resolves `locator` to: equal for two locators exactly when they name
// one database. Throws AdminError when they name none.
std::string source_identity(Storages& s, const Locator& locator) {
    if (s.to == "sqlite") return s.source->where(locator, true);  // the server: its catalogue row
    const std::string path = s.source->where(locator, false);
    char resolved[PATH_MAX];
    struct stat st;
    if (realpath(path.c_str(), resolved) == nullptr || stat(resolved, &st) != 0 ||
        !S_ISREG(st.st_mode)) {
        throw AdminError(AdminError::Kind::kNoDatabase, "no database " + path);
    }
    return resolved;
}

}  // namespace

int copy(const std::string& to, const std::string& dir, const std::string& prefix) {
    Storages s = storages_for(to);
    std::cout << copy_one(s, command_locator(dir, prefix)) << '\n';
    return 0;
}

int copy_all(const std::string& to) {
    Storages s = storages_for(to);
    // The standard database first, then each database its DB records name, in key order.
    struct Named {
        std::string name;  // UTF-8, for messages
        Locator locator;
    };
    const Locator standard = make_locator(kStandardDirectory, kStandardPrefix);
    std::vector<Named> databases{{"STANDARD", standard}};
    // Run again after the standard database was moved, its DB records are read on the server.
    Admin& records = s.to == "postgresql" && s.source->moved(standard) ? *s.target : *s.source;
    const std::optional<FileDef> db_file = records.file(standard, "DB", 0);
    if (!db_file) throw Failure(records.where(standard, true) + " has no DB file");
    records.dump(standard, *db_file, [&](std::string_view, std::string_view stored) {
        std::string record(stored);
        record.resize(std::max<size_t>(record.size(), kDbPrefixOffset + kDbPrefixLength), ' ');
        // A text field as the program reads it: trailing blanks off, then every NUL.
        auto field = [&](size_t offset, size_t length) {
            std::string text(trim_trailing_blanks(std::string_view(record).substr(offset, length)));
            std::erase(text, '\0');
            return text;
        };
        databases.push_back({corvel::cp1252_to_utf8(field(0, kDbNameLength)),
                             make_locator(field(kDbDirectoryOffset, kDbDirectoryLength),
                                          field(kDbPrefixOffset, kDbPrefixLength))});
    });

    // Databases seen, by what the source storage resolves each to (the SQLite file's real path,
    // the server's schema), with the name and locator of the first that named it.
    std::map<std::string, const Named*> seen;
    bool all_done = true;
    for (const Named& db : databases) {
        const std::string label = db.name + ": ";
        std::string identity;
        try {
            identity = source_identity(s, db.locator);
        } catch (const AdminError& e) {
            // A DB record that names no database is no failure of the copy: the program lists
            // nothing there either.
            std::cout << label << "skipped: " << e.what() << '\n';
            continue;
        }
        auto [it, first] = seen.emplace(identity, &db);
        if (!first) {
            const Named& earlier = *it->second;
            // Spelt alike once normalised (dbs/legal, dbs\.\legal): one catalogue row.
            if (earlier.locator.directory == db.locator.directory &&
                earlier.locator.prefix == db.locator.prefix) {
                // The standard database's own DB record needs no second line.
                if (earlier.name != db.name) {
                    std::cout << label << "the database of " << earlier.name << ", copied once\n";
                }
            } else {
                all_done = false;
                std::cout << label << "names the database of " << earlier.name
                          << " by another directory ("
                          << corvel::cp1252_to_utf8(db.locator.directory) << " for "
                          << corvel::cp1252_to_utf8(earlier.locator.directory)
                          << "); only the latter finds it once copied: make both DB records name "
                             "one directory\n";
            }
            continue;
        }
        try {
            if (s.to == "postgresql") {
                if (std::optional<MovedMark> mark = s.source->moved(db.locator);
                    mark && without_server(mark->target) ==
                                without_server(s.target->where(db.locator, false))) {
                    std::cout << label << "copied already, at " << mark->at << '\n';
                    continue;
                }
            }
            std::cout << label << copy_one(s, db.locator) << '\n';
        } catch (const AdminError& e) {
            all_done = false;
            std::cout << label << "not copied: " << e.what() << '\n';
        }
    }
    return all_done ? 0 : 1;
}

}  // namespace zelio::tool
