// create, files, backup and copy: whole databases.
#include <cstdint>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "common/paths.h"
#include "common/schema.h"
#include "tools/commands.h"
#include "tools/file_list.h"
#include "zelio32.h"

namespace zelio::tool {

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
    return storage_admin().where(make_locator(dir, prefix), must_exist);
}

int create(const std::string& dir, const std::string& prefix) {
    if (trim_trailing_blanks(prefix).size() > 3) {
        throw Failure("a prefix has at most 3 characters: " + prefix);
    }
    Locator locator = make_locator(dir, prefix);
    std::string name = storage_admin().where(locator, false);
    std::vector<FileDef> defs;
    for (const FileSpec& f : standard_files()) defs.push_back({f.code, f.subtype, f.key_length});
    storage_admin().create(locator, defs)->commit();
    std::cout << "created " << name << " with " << defs.size() << " files\n";
    return 0;
}

int files(const std::string& dir, const std::string& prefix) {
    for (const FileEntry& f : storage_admin().files(make_locator(dir, prefix))) {
        std::cout << schema::table_name(f.def.code, f.def.subtype) << ' ' << f.def.code << ' '
                  << f.def.subtype << ' ' << f.def.key_length << ' '
                  << (f.records ? std::to_string(*f.records) : std::string("missing")) << '\n';
    }
    return 0;
}

int backup(const std::string& dir, const std::string& prefix, const std::string& dest) {
    storage_admin().backup(make_locator(dir, prefix), dest);
    std::cout << "backed up to " << dest << '\n';
    return 0;
}

int copy(const std::string& to, const std::string& dir, const std::string& prefix) {
    const std::string from = to == "sqlite" ? "postgresql" : "sqlite";
    auto admin_of = [](const std::string& name) {
        Backend* backend = nullptr;
        std::string error;
        if (!find_backend({name, "zelio copy"}, &backend, &error)) throw Failure(error);
        return backend->admin();
    };
    std::unique_ptr<Admin> source = admin_of(from);
    std::unique_ptr<Admin> target = admin_of(to);
    Locator locator = make_locator(dir, prefix);
    std::string source_name = source->where(locator, true);
    std::string target_name = target->where(locator, false);

    std::vector<FileEntry> entries = source->files(locator);
    std::vector<FileDef> defs;
    for (const FileEntry& e : entries) {
        if (!e.records) {
            throw Failure("the table of file " + schema::table_name(e.def.code, e.def.subtype) +
                          " is missing in " + source_name + "; nothing is copied");
        }
        defs.push_back(e.def);
    }
    // The new database and its records become visible together, or not at all.
    std::unique_ptr<Writer> writer = target->create(locator, defs);
    int64_t records = 0;
    for (const FileDef& def : defs) {
        source->dump(locator, def, [&](std::string_view key, std::string_view record) {
            writer->insert(def, key, record);
            ++records;
        });
    }
    writer->commit();
    std::cout << "copied " << records << " records in " << defs.size() << " files from "
              << source_name << " to " << target_name << '\n';
    return 0;
}

}  // namespace zelio::tool
