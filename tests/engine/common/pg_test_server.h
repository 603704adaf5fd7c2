// What the tests of the server storage share: the private server that ctest starts (its
// directory in $ZELIO_TEST_PG, see scripts/pg-server), libpq's environment pointed at it, and
// databases made directly with SQL, each in a schema of its own that the test drops again.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct pg_conn;

namespace pg_test {

// Points PGHOST, PGPORT, PGDATABASE and PGUSER at the server in $ZELIO_TEST_PG. False (and the
// reason in *why) when ZELIO_TEST_PG is unset: the test is then skipped. A set ZELIO_TEST_PG
// without a running server fails the test.
bool use_test_server(std::string* why);

// `bytes` as bytea's hex input ("\\x00ff..."), for a query parameter.
std::string bytea_hex(const std::string& bytes);

// A plain libpq session for setting up and inspecting, outside the engine.
class Admin {
  public:
    Admin();
    ~Admin();
    Admin(const Admin&) = delete;
    Admin& operator=(const Admin&) = delete;
    bool ok() const;
    // Runs one statement with text parameters; its first column's values ("" for NULL), or
    // adds a test failure naming the statement.
    std::vector<std::string> query(const std::string& sql,
                                   const std::vector<std::string>& params = {});
    std::string identifier(const std::string& name);

  private:
    pg_conn* conn_;
};

struct File {
    std::string code;
    int16_t subtype = 0;
    int key_length = 0;
    std::vector<std::pair<std::string, std::string>> records;  // key, stored record
};

// Each test's database: a schema with a name of its own, catalogued under (directory, prefix),
// dropped with its catalogue row at the end.
class TestDatabase {
  public:
    TestDatabase(Admin& admin, const std::string& directory, const std::string& prefix,
                 const std::vector<File>& files);
    ~TestDatabase();
    const std::string& schema() const { return schema_; }

  private:
    Admin& admin_;
    std::string schema_;
};

// The base of the server tests: skipped without ZELIO_TEST_PG; an Admin session ready.
class PgTest : public ::testing::Test {
  protected:
    void SetUp() override;
    std::unique_ptr<Admin> admin_;
};

}  // namespace pg_test
