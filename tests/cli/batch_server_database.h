// A batch installation kept in a server database of the test's own on the private server that
// ctest starts: made before the installation is, dropped after the test.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "pg_test_server.h"
#include "tests/cli/batch_fixture.h"

namespace corvel::test {

class ServerDatabase {
  public:
    // Makes the database ("zelio_" + tag + process id + a count) and points the installation's
    // engine at it. Skips the test when the private server is not in use; adds a failure when
    // it does not answer or the database cannot be made.
    void create(Installation& installation, const std::string& tag) {
        std::string why;
        if (!pg_test::use_test_server(&why)) GTEST_SKIP() << why;
        pg_test::Admin admin;
        ASSERT_TRUE(admin.ok()) << "the private server in $ZELIO_TEST_PG does not answer";
        static int counter = 0;
        name_ = "zelio_" + tag + std::to_string(::getpid()) + "_" + std::to_string(++counter);
        admin.query("CREATE DATABASE " + admin.identifier(name_));
        installation.set_variable("ZELIO_STORAGE", "postgresql");
        installation.set_variable("PGDATABASE", name_);
    }
    // Drops the database, whatever sessions are still on it; nothing when none was made.
    void drop() {
        if (name_.empty()) return;
        ::setenv("PGDATABASE", "zelio", 1);
        pg_test::Admin admin;
        admin.query("DROP DATABASE " + admin.identifier(name_) + " WITH (FORCE)");
        name_.clear();
    }
    const std::string& name() const { return name_; }

  private:
    std::string name_;
};

}  // namespace corvel::test
