// An installation on SQLite files moved onto a database server as the README sets one up:
// `zelio copy --to postgresql --all` run by an owner role, the workstations' rights granted by
// scripts/pg-workstation-grants.sql, a whole fix run as the workstations' role, the SQLite files
// refused once moved, and `zelio copy --to sqlite --all` bringing them back. Among the databases
// one whose directory has a letter outside ASCII (held in Windows-1252 by its DB record) and a DB
// record that names LEGAL's directory another way. Against the private server that ctest
// starts ($ZELIO_TEST_PG), in a server database of the test's own.
#include <unistd.h>

#include <algorithm>

#include "pg_test_server.h"
#include "tests/cli/batch_fixture.h"

namespace corvel::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// "café" as a DB record holds it (Windows-1252) and as the file system names it (UTF-8).
const std::string kCafeDirectory = "caf\xE9";
const std::string kCafeDirectoryUtf8 = "caf\xC3\xA9";

class BatchCopyTest : public BatchTest {
  protected:
    void prepare(Installation& installation) override {
        std::string why;
        if (!pg_test::use_test_server(&why)) GTEST_SKIP() << why;
        installation.add_database("CAFE", kCafeDirectory, "caf");
        for (int i = 0; i < 30; ++i) cafe_codes_.push_back(mixed_code_record("caf", i));
        installation.add_records(kCafeDirectory, "caf", "CODE", cafe_codes_);
        // LEGAL's directory ("dbs/legal") as a DB record may spell it.
        installation.add_database("LEGALTOO", "dbs\\.\\legal\\", "leg", "", /*create=*/false);

        pg_test::Admin admin;
        ASSERT_TRUE(admin.ok()) << "the private server in $ZELIO_TEST_PG does not answer";
        const std::string id = std::to_string(::getpid());
        owner_ = "zelio_owner_" + id;
        workstation_ = "zelio_ws_" + id;
        database_ = "zelio_c" + id;
        admin.query("CREATE ROLE " + admin.identifier(owner_) + " LOGIN");
        admin.query("CREATE ROLE " + admin.identifier(workstation_) + " LOGIN");
        // The owner role owns the server database and so its schema public (PostgreSQL 15).
        admin.query("CREATE DATABASE " + admin.identifier(database_) + " OWNER " +
                    admin.identifier(owner_));
        admin.query("REVOKE ALL ON DATABASE " + admin.identifier(database_) + " FROM PUBLIC");
        ASSERT_FALSE(HasFailure());
        installation.set_variable("PGDATABASE", database_);
    }
    void TearDown() override {
        if (database_.empty()) return;
        ::setenv("PGDATABASE", "zelio", 1);
        pg_test::Admin admin;
        admin.query("DROP DATABASE IF EXISTS " + admin.identifier(database_) + " WITH (FORCE)");
        for (const std::string& role : {workstation_, owner_})
            admin.query("DROP ROLE IF EXISTS " + admin.identifier(role));
    }

    // The admin tool as the owner role, on the test's server database.
    ProcessResult zelio_as_owner(const std::vector<std::string>& args) const {
        return run(bin_path("zelio"), args, "", {{"PGUSER", owner_}});
    }
    // The batch as the workstations' role on the server.
    ProcessResult fix_on_server(const std::vector<std::string>& args) const {
        return batch(args, "demo\n", {{"ZELIO_STORAGE", "postgresql"}, {"PGUSER", workstation_}});
    }
    // The CODE records of a database on `storage`, as `zelio dump` prints them.
    std::vector<std::string> dumped_codes(const std::string& storage, const std::string& dir,
                                          const std::string& prefix) const {
        const ProcessResult r = run(bin_path("zelio"), {"dump", dir, prefix, "CODE"}, "",
                                    {{"ZELIO_STORAGE", storage}, {"PGUSER", owner_}});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        return lines_of(r.out);
    }
    // The records as the fix leaves them, in key order as `zelio dump` prints them.
    static std::vector<std::string> fixed(const std::vector<std::string>& codes) {
        std::vector<std::string> out;
        for (const std::string& c : codes) {
            std::string f = qualifies(c) ? fixed_record(c) : c;
            out.push_back(f.substr(0, f.find_last_not_of(' ') + 1));
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    std::vector<std::string> cafe_codes_;
    std::string owner_, workstation_, database_;
};

TEST_F(BatchCopyTest, CopiedWholeFixedByTheWorkstationRoleAndBroughtBack) {
    // On SQLite, the DB record that holds "café" in Windows-1252 finds what the tool made from
    // it typed in UTF-8, and the two DB records of LEGAL's directory find one database.
    const ProcessResult listed = batch({"--user", "ADMIN", "--password-stdin", "--list"});
    ASSERT_EQ(listed.exit_code, 0) << listed.out << listed.err;
    EXPECT_THAT(listed.out, HasSubstr("CAFE"));
    EXPECT_THAT(listed.out, HasSubstr("LEGALTOO"));

    // The standard database and every database its DB records name, each once.
    const ProcessResult copied = zelio_as_owner({"copy", "--to", "postgresql", "--all"});
    ASSERT_EQ(copied.exit_code, 0) << copied.out << copied.err;
    const std::string root = installation_.data_root().string();
    for (const std::string name : {"STANDARD", "ARCHIVE", "LEGAL", "OLD", "CAFE"}) {
        EXPECT_THAT(copied.out, HasSubstr(name + ": copied ")) << copied.out;
    }
    EXPECT_THAT(copied.out,
                HasSubstr(" records in 79 files from " + root + "/" + kCafeDirectoryUtf8 +
                          "/caf.sqlite to postgresql:" + kCafeDirectoryUtf8 + "|caf on "));
    EXPECT_THAT(copied.out, HasSubstr("LEGALTOO: the database of LEGAL, copied once\n"));
    EXPECT_THAT(copied.out, HasSubstr("GONE: skipped: no database " + root + "/gone/gon.sqlite\n"));
    // Run again, it finds everything copied.
    const ProcessResult again = zelio_as_owner({"copy", "--to", "postgresql", "--all"});
    EXPECT_EQ(again.exit_code, 0) << again.out << again.err;
    EXPECT_THAT(again.out, HasSubstr("CAFE: copied already, at "));
    EXPECT_THAT(again.out, Not(HasSubstr("records in")));

    // Without its rights the workstations' role cannot even list; with them it fixes it all.
    EXPECT_EQ(fix_on_server({"--user", "ADMIN", "--password-stdin", "--list"}).exit_code, 4);
    const ProcessResult grants =
        run(PSQL,
            {"-X", "-q", "-v", "ON_ERROR_STOP=1", "-c",
             "SET zelio.workstation_role = '" + workstation_ + "'", "-f", GRANTS_SCRIPT},
            "", {{"PGUSER", owner_}});
    ASSERT_EQ(grants.exit_code, 0) << grants.out << grants.err;
    const ProcessResult fix =
        fix_on_server({"--user", "ADMIN", "--password-stdin", "--all", "--log", log_path()});
    EXPECT_EQ(fix.exit_code, 0) << fix.out << fix.err;
    EXPECT_THAT(fix.out, HasSubstr("CAFE: fixed"));
    EXPECT_THAT(fix.out, HasSubstr("LEGALTOO: fixed"));
    EXPECT_EQ(dumped_codes("postgresql", kCafeDirectoryUtf8, "caf"), fixed(cafe_codes_));
    EXPECT_EQ(dumped_codes("postgresql", "dbs/legal", "leg"), fixed(database("LEGAL").codes));
    // Its rights end there: it reads the UID file but cannot change it.
    const ProcessResult schema = run(
        PSQL,
        {"-X", "-At", "-c", "SELECT schema FROM public.zelio_databases WHERE directory = 'data'"},
        "", {{"PGUSER", workstation_}});
    ASSERT_EQ(schema.exit_code, 0) << schema.err;
    const std::string uid = "\"" + lines_of(schema.out).at(0) + "\".\"UID\"";
    EXPECT_EQ(run(PSQL, {"-X", "-c", "SELECT count(*) FROM " + uid}, "", {{"PGUSER", workstation_}})
                  .exit_code,
              0);
    const ProcessResult update = run(PSQL, {"-X", "-c", "UPDATE " + uid + " SET record = record"},
                                     "", {{"PGUSER", workstation_}});
    EXPECT_NE(update.exit_code, 0);
    EXPECT_THAT(update.err, HasSubstr("permission denied"));

    // The SQLite files are refused now, with where they went; the fix is on the server only.
    const ProcessResult stale = batch({"--user", "ADMIN", "--password-stdin", "--all"}, "demo\n",
                                      {{"ZELIO_STORAGE", "sqlite"}});
    EXPECT_EQ(stale.exit_code, 4) << stale.out << stale.err;
    EXPECT_THAT(stale.err, HasSubstr("zelio32: the database " + root +
                                     "/data/std.sqlite was moved to postgresql:data|std on "));
    const ProcessResult refused =
        run(bin_path("zelio"), {"dump", kCafeDirectoryUtf8, "caf", "CODE"}, "",
            {{"ZELIO_STORAGE", "sqlite"}});
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_THAT(refused.err,
                HasSubstr("was moved to postgresql:" + kCafeDirectoryUtf8 + "|caf on "));
    // A copy under another name of a file already copied makes no second schema.
    const ProcessResult second =
        zelio_as_owner({"copy", "--to", "postgresql", "dbs/./legal/", "leg"});
    EXPECT_EQ(second.exit_code, 1);
    EXPECT_THAT(second.err, HasSubstr("already; a database is copied to the server once"));

    // Brought back, the files hold what the fix wrote on the server and are live again.
    const ProcessResult back = zelio_as_owner({"copy", "--to", "sqlite", "--all"});
    EXPECT_EQ(back.exit_code, 0) << back.out << back.err;
    EXPECT_THAT(back.out, HasSubstr("is live again"));
    EXPECT_EQ(dumped_codes("sqlite", kCafeDirectoryUtf8, "caf"), fixed(cafe_codes_));
    const ProcessResult on_sqlite = batch({"--user", "ADMIN", "--password-stdin", "--all"},
                                          "demo\n", {{"ZELIO_STORAGE", "sqlite"}});
    EXPECT_EQ(on_sqlite.exit_code, 0) << on_sqlite.out << on_sqlite.err;
}

}  // namespace
}  // namespace corvel::test
