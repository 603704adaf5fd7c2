// create, files and backup: whole databases.
#include <iostream>
#include <memory>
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

}  // namespace zelio::tool
