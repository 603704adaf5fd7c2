#include "pg_test_server.h"

#include <libpq-fe.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>

#include "storage/postgresql/pg_storage.h"

namespace pg_test {

bool use_test_server(std::string* why) {
    const char* dir = std::getenv("ZELIO_TEST_PG");
    if (dir == nullptr || *dir == '\0') {
        *why =
            "ZELIO_TEST_PG is unset: no private PostgreSQL server for this test (ctest starts "
            "one; or scripts/pg-server start DIR and ZELIO_TEST_PG=DIR)";
        return false;
    }
    std::ifstream port_file(std::string(dir) + "/port");
    std::string port;
    std::getline(port_file, port);
    setenv("PGHOST", dir, 1);
    setenv("PGPORT", port.c_str(), 1);
    setenv("PGDATABASE", "zelio", 1);
    setenv("PGUSER", "zelio", 1);
    unsetenv("PGPASSWORD");
    unsetenv("PGSERVICE");
    return true;
}

namespace {
void quiet(void*, const char*) {}
}  // namespace

Admin::Admin() : conn_(PQconnectdb("")) {
    PQsetNoticeProcessor(conn_, quiet, nullptr);
}
Admin::~Admin() {
    PQfinish(conn_);
}
bool Admin::ok() const {
    return PQstatus(conn_) == CONNECTION_OK;
}

std::vector<std::string> Admin::query(const std::string& sql,
                                      const std::vector<std::string>& params) {
    std::vector<const char*> values;
    for (const auto& p : params) values.push_back(p.c_str());
    PGresult* r = PQexecParams(conn_, sql.c_str(), static_cast<int>(values.size()), nullptr,
                               values.data(), nullptr, nullptr, 0);
    std::vector<std::string> out;
    ExecStatusType status = PQresultStatus(r);
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
        ADD_FAILURE() << sql << ": " << PQresultErrorMessage(r);
    } else {
        for (int i = 0; i < PQntuples(r); ++i) out.emplace_back(PQgetvalue(r, i, 0));
    }
    PQclear(r);
    return out;
}

std::string Admin::identifier(const std::string& name) {
    char* q = PQescapeIdentifier(conn_, name.data(), name.size());
    std::string out(q);
    PQfreemem(q);
    return out;
}

std::string bytea_hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out = "\\x";
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

TestDatabase::TestDatabase(Admin& admin, const std::string& directory, const std::string& prefix,
                           const std::vector<File>& files)
    : admin_(admin) {
    static std::atomic<int> counter{0};
    schema_ = "zelio_t" + std::to_string(getpid()) + "_" + std::to_string(++counter);
    // Tests run in parallel processes; the first to make the catalogue wins, the others find it.
    admin_.query("SELECT pg_advisory_lock(0)");
    admin_.query(std::string(zelio::kPgCatalogueSql));
    admin_.query("SELECT pg_advisory_unlock(0)");
    std::string s = admin_.identifier(schema_);
    admin_.query("CREATE SCHEMA " + s);
    admin_.query("CREATE TABLE " + s +
                 ".zelio_files(code text, subtype int, key_length int, "
                 "PRIMARY KEY(code, subtype))");
    for (const File& f : files) {
        std::string name = f.code + (f.subtype ? "_" + std::to_string(f.subtype) : "");
        std::string t = s + "." + admin_.identifier(name);
        admin_.query("CREATE TABLE " + t + "(key bytea PRIMARY KEY, record bytea NOT NULL)");
        admin_.query("INSERT INTO " + s + ".zelio_files VALUES($1, $2, $3)",
                     {f.code, std::to_string(f.subtype), std::to_string(f.key_length)});
        for (const auto& [key, record] : f.records) {
            admin_.query("INSERT INTO " + t + " VALUES($1::bytea, $2::bytea)",
                         {bytea_hex(key), bytea_hex(record)});
        }
    }
    admin_.query("INSERT INTO public.zelio_databases VALUES($1, $2, $3)",
                 {directory, prefix, schema_});
}

TestDatabase::~TestDatabase() {
    admin_.query("DELETE FROM public.zelio_databases WHERE schema = $1", {schema_});
    admin_.query("DROP SCHEMA " + admin_.identifier(schema_) + " CASCADE");
}

void PgTest::SetUp() {
    std::string why;
    if (!use_test_server(&why)) GTEST_SKIP() << why;
    admin_ = std::make_unique<Admin>();
    ASSERT_TRUE(admin_->ok()) << "the private server in $ZELIO_TEST_PG does not answer";
}

}  // namespace pg_test
