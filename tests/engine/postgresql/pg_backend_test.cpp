// The server storage behind the factory: a locator finds the catalogued schema, the identity
// opens it, and every connection opened from it is a session of its own.
#include "storage/postgresql/pg_backend.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "pg_test_server.h"
#include "storage/locks.h"
#include "storage/postgresql/pg_storage.h"
#include "zelio32.h"

namespace {

using pg_test::PgTest;
using pg_test::TestDatabase;
using zelio::Backend;
using zelio::Locks;
using zelio::Storage;

class PgBackendTest : public PgTest {
  protected:
    std::string directory() const {
        return "/srv/backend/" + std::to_string(getpid()) + "/" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name();
    }
};

TEST_F(PgBackendTest, TheFactoryNamesTheServerStorage) {
    Backend* backend = nullptr;
    std::string error;
    ASSERT_TRUE(zelio::find_backend({"postgresql", "ZELIO_STORAGE"}, &backend, &error)) << error;
    EXPECT_EQ(backend, zelio::pg_backend());
    EXPECT_EQ(backend->name(), "postgresql");
}

TEST_F(PgBackendTest, ALocatorFindsItsSchemaAndTheIdentityOpensIt) {
    const std::string dir = directory();
    TestDatabase db(*admin_, dir, "AB", {{"PL", 0, 4, {{"0001", "0001 first"}}}});
    Backend* backend = zelio::pg_backend();
    const struct {
        std::string directory, prefix;
        int expected;
    } cases[] = {
        {dir, "AB", ZELIO_OK},
        {dir + "  ", "AB ", ZELIO_OK},
        {dir, "XY", ZELIO_NO_DATABASE},
        {dir + "/sub", "AB", ZELIO_NO_DATABASE},
    };
    for (const auto& c : cases) {
        std::string identity = "unchanged";
        EXPECT_EQ(backend->find(zelio::make_locator(c.directory, c.prefix), &identity), c.expected)
            << c.directory << "|" << c.prefix;
        EXPECT_EQ(identity, c.expected == ZELIO_OK ? db.schema() : "unchanged");
    }

    std::string identity;
    ASSERT_EQ(backend->find(zelio::make_locator(dir, "AB"), &identity), ZELIO_OK);
    std::unique_ptr<Locks> locks_a, locks_b;
    std::unique_ptr<Storage> storage_a, storage_b;
    ASSERT_EQ(backend->open(identity, &locks_a, &storage_a), ZELIO_OK);
    ASSERT_EQ(backend->open(identity, &locks_b, &storage_b), ZELIO_OK);
    int key_length = 0;
    ASSERT_EQ(storage_a->describe("PL", 0, &key_length), ZELIO_OK);
    EXPECT_EQ(key_length, 4);
    std::unique_ptr<zelio::Table> table;
    ASSERT_EQ(storage_a->open_table("PL", 0, &table), ZELIO_OK);
    std::string record;
    ASSERT_EQ(table->read("0001", &record), ZELIO_OK);
    EXPECT_EQ(record, "0001 first");
    // Two connections opened from one identity are two sessions: their holds conflict.
    uint64_t hold_id = zelio::file_hold_id("PL", 0);
    ASSERT_EQ(locks_a->hold(hold_id, Locks::Mode::kExclusive), ZELIO_OK);
    EXPECT_EQ(locks_b->hold(hold_id, Locks::Mode::kShared), ZELIO_LOCKED);
    locks_a->release(hold_id);
    EXPECT_EQ(locks_b->hold(hold_id, Locks::Mode::kShared), ZELIO_OK);
}

TEST_F(PgBackendTest, AnIdentityWhoseSchemaIsGoneOpensNothing) {
    std::unique_ptr<Locks> locks;
    std::unique_ptr<Storage> storage;
    EXPECT_EQ(zelio::pg_backend()->open("zelio_gone_" + std::to_string(getpid()), &locks, &storage),
              ZELIO_NO_DATABASE);
    EXPECT_EQ(locks, nullptr);
    EXPECT_EQ(storage, nullptr);
}

}  // namespace
