// The admin side of the server storage in process: a database appears whole or not at all, a
// duplicate key is told apart from other failures, reads follow bytea order, and a backup is a
// new SQLite file from one snapshot.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pg_test_server.h"
#include "storage/admin.h"
#include "storage/postgresql/pg_backend.h"
#include "storage/sqlite/sqlite_backend.h"
#include "tests/support/temp_dir.h"

namespace {

using pg_test::PgTest;
using zelio::AdminError;
using zelio::FileDef;
using Rows = std::vector<std::pair<std::string, std::string>>;

class PgAdminTest : public PgTest {
  protected:
    void SetUp() override {
        PgTest::SetUp();
        if (IsSkipped()) return;
        locator_ =
            zelio::make_locator("/srv/admin/" + std::to_string(getpid()) + "/" +
                                    ::testing::UnitTest::GetInstance()->current_test_info()->name(),
                                "AB");
    }
    void TearDown() override {
        if (admin_ == nullptr) return;
        for (const std::string& schema :
             admin_->query("SELECT schema FROM public.zelio_databases WHERE directory = $1",
                           {locator_.directory})) {
            admin_->query("DROP SCHEMA " + admin_->identifier(schema) + " CASCADE");
        }
        admin_->query("DELETE FROM public.zelio_databases WHERE directory = $1",
                      {locator_.directory});
    }
    std::vector<std::string> catalogued() {
        return admin_->query(
            "SELECT schema FROM public.zelio_databases WHERE directory = $1 AND prefix = $2",
            {locator_.directory, locator_.prefix});
    }
    static Rows dump(zelio::Admin& admin, const zelio::Locator& locator, const FileDef& file) {
        Rows rows;
        admin.dump(locator, file, [&](std::string_view key, std::string_view record) {
            rows.emplace_back(key, record);
        });
        return rows;
    }

    const FileDef pl_{"PL", 0, 3};
    const FileDef pl1_{"PL", 1, 3};
    zelio::Locator locator_;
    std::unique_ptr<zelio::Admin> pg_ = zelio::make_pg_admin();
};

TEST_F(PgAdminTest, ADatabaseAppearsWholeAtCommitOrNotAtAll) {
    const std::vector<FileDef> files{pl_, pl1_};
    {
        auto writer = pg_->create(locator_, files);
        writer->insert(pl_, "K01", "K01 dropped");
    }  // dropped without commit()
    EXPECT_TRUE(catalogued().empty());
    EXPECT_THROW(
        {
            try {
                pg_->files(locator_);
            } catch (const AdminError& e) {
                EXPECT_EQ(e.kind(), AdminError::Kind::kNoDatabase) << e.what();
                throw;
            }
        },
        AdminError);

    auto writer = pg_->create(locator_, files);
    writer->insert(pl_, "K01", "K01 kept");
    writer->commit();
    std::vector<std::string> schema = catalogued();
    ASSERT_EQ(schema.size(), 1u);
    EXPECT_EQ(schema[0].rfind("zelio_", 0), 0u) << "never made from the directory";
    std::vector<zelio::FileEntry> entries = pg_->files(locator_);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].def.code, "PL");
    EXPECT_EQ(entries[0].def.subtype, 0);
    EXPECT_EQ(entries[0].records, 1);
    EXPECT_EQ(entries[1].def.subtype, 1) << "in the order they were made";
    EXPECT_EQ(entries[1].records, 0);

    try {
        pg_->create(locator_, files);
        ADD_FAILURE() << "a second create replaced the database";
    } catch (const AdminError& e) {
        EXPECT_EQ(e.kind(), AdminError::Kind::kExists) << e.what();
    }
    EXPECT_EQ(dump(*pg_, locator_, pl_), (Rows{{"K01", "K01 kept"}}));
}

TEST_F(PgAdminTest, ADuplicateKeyIsToldApartAndTheLoadWritesNothing) {
    pg_->create(locator_, std::vector<FileDef>{pl_, pl1_})->commit();
    auto first = pg_->load(locator_);
    first->insert(pl_, "K01", "K01 one");
    first->commit();

    // Records go in batches: a duplicate shows at a later insert or at commit(), with its key,
    // whether the file has the key already or the batch holds it twice.
    const struct {
        std::vector<std::string> keys;
        std::string duplicate;
    } cases[] = {
        {{"K02", "K01", "K03"}, "K01"},
        {{"K05", "K04", "K05"}, "K05"},
    };
    for (const auto& c : cases) {
        auto writer = pg_->load(locator_);
        writer->insert(pl1_, "P01", "P01 other file");
        try {
            for (const std::string& key : c.keys) writer->insert(pl_, key, key + " again");
            writer->commit();
            ADD_FAILURE() << "a duplicate key went in: " << c.duplicate;
        } catch (const AdminError& e) {
            EXPECT_EQ(e.kind(), AdminError::Kind::kDuplicateKey) << e.what();
            EXPECT_EQ(e.key(), c.duplicate) << e.what();
        }
        EXPECT_THROW(writer->commit(), AdminError) << "nothing is committed after a failure";
        writer.reset();
        EXPECT_EQ(dump(*pg_, locator_, pl_), (Rows{{"K01", "K01 one"}}));
        EXPECT_EQ(dump(*pg_, locator_, pl1_), Rows{});
    }
    EXPECT_EQ(pg_->file(locator_, "PL", 0)->key_length, 3);
    EXPECT_FALSE(pg_->file(locator_, "PL", 7).has_value());
}

TEST_F(PgAdminTest, ManyBatchesOfManyFilesArriveWhole) {
    const FileDef big{"BIG", 0, 6};
    pg_->create(locator_, std::vector<FileDef>{big, pl_})->commit();
    auto writer = pg_->load(locator_);
    Rows expected;
    for (int i = 0; i < 2500; ++i) {
        char key[7];
        std::snprintf(key, sizeof key, "%06d", i);
        expected.emplace_back(key, std::string(key) + std::string(i % 1500, 'x'));
        writer->insert(big, expected.back().first, expected.back().second);
        if (i % 1000 == 999) writer->insert(pl_, "P" + std::to_string(i / 1000), "between");
    }
    writer->commit();
    EXPECT_EQ(dump(*pg_, locator_, big), expected);
    EXPECT_EQ(dump(*pg_, locator_, pl_), (Rows{{"P0", "between"}, {"P1", "between"}}));
}

TEST_F(PgAdminTest, DumpAndBackupKeepEveryByteInKeyOrder) {
    const Rows rows = {
        {std::string("\0\0\0", 3), std::string("\0\0\0 nul", 7)},
        {std::string("\0\xFF\x01", 3), std::string("\0\xFF\x01", 3)},
        {"A\x80\x81", "A\x80\x81 \x9F\xE9"},
        {"\xFF\xFF\xFF", std::string("\xFF\xFF\xFF", 3) + std::string(1533, '\xFF')},
    };
    auto writer = pg_->create(locator_, std::vector<FileDef>{pl_, pl1_});
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
        writer->insert(pl_, it->first, it->second);
    }
    writer->commit();
    EXPECT_EQ(dump(*pg_, locator_, pl_), rows) << "memcmp order, every byte";

    corvel::test::TempDir dir;
    const std::string dest = (dir / "copy.sqlite").string();
    pg_->backup(locator_, dest);
    auto sqlite = zelio::make_sqlite_admin();
    const zelio::Locator copy = zelio::make_locator(dir.path().string(), "copy");
    EXPECT_EQ(dump(*sqlite, copy, pl_), rows);
    EXPECT_EQ(dump(*sqlite, copy, pl1_), Rows{});
    try {
        pg_->backup(locator_, dest);
        ADD_FAILURE() << "a backup replaced an existing file";
    } catch (const AdminError& e) {
        EXPECT_EQ(e.kind(), AdminError::Kind::kExists) << e.what();
    }
}

}  // namespace
