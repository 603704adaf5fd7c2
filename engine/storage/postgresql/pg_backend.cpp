#include "storage/postgresql/pg_backend.h"

#include "storage/postgresql/pg_storage.h"
#include "zelio32.h"

namespace zelio {
namespace {

class PgBackend final : public Backend {
  public:
    std::string_view name() const override { return "postgresql"; }

    Result find(const Locator& locator, std::string* identity) override {
        return find_postgresql(locator.directory, locator.prefix, identity);
    }

    Result open(const std::string& identity, std::unique_ptr<Locks>* locks,
                std::unique_ptr<Storage>* storage) override {
        return open_postgresql(identity, locks, storage);
    }

    std::unique_ptr<Admin> admin() override { return make_pg_admin(); }
};

}  // namespace

Backend* pg_backend() {
    static PgBackend* backend = new PgBackend();  // used up to the process's exit
    return backend;
}

}  // namespace zelio
