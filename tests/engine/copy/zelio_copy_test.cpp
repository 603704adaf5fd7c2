// The admin tool on the server storage: `zelio copy` both ways keeps every byte and refuses an
// existing target, and every command answers on the server as it does on SQLite. Runs against
// the private server that ctest starts (pg_test_server.h); the SQLite side is the engine
// fixture's data root.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "engine_fixture.h"
#include "pg_test_server.h"

namespace engine_test {
namespace {

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) out.push_back(line);
    return out;
}

class ZelioCopyTest : public EngineTest {
  protected:
    void SetUp() override {
        std::string why;
        if (!pg_test::use_test_server(&why)) GTEST_SKIP() << why;
        EngineTest::SetUp();
        server_ = std::make_unique<pg_test::Admin>();
        ASSERT_TRUE(server_->ok()) << "the private server in $ZELIO_TEST_PG does not answer";
        // The data root is new for each test, so are the directories catalogued under it.
        dir_ = root() + "/data";
    }
    void TearDown() override {
        if (server_ && server_->query("SELECT to_regclass('public.zelio_databases') IS NOT NULL") ==
                           std::vector<std::string>{"t"}) {
            for (const std::string& schema : server_->query(
                     "SELECT schema FROM public.zelio_databases WHERE starts_with(directory, $1)",
                     {root()})) {
                server_->query("DROP SCHEMA " + server_->identifier(schema) + " CASCADE");
            }
            server_->query("DELETE FROM public.zelio_databases WHERE starts_with(directory, $1)",
                           {root()});
        }
        unsetenv("ZELIO_STORAGE");
        EngineTest::TearDown();
    }

    // `zelio ARGS` with ZELIO_STORAGE set to `storage`.
    RunResult zelio(const std::string& storage, std::vector<std::string> args,
                    const std::string& input = "") {
        setenv("ZELIO_STORAGE", storage.c_str(), 1);
        args.insert(args.begin(), zelio_tool());
        RunResult r = run(args, input);
        unsetenv("ZELIO_STORAGE");
        return r;
    }

    // The table names of the database, as `zelio files` lists them.
    std::vector<std::string> tables(const std::string& storage) {
        RunResult r = zelio(storage, {"files", dir_, "std"});
        EXPECT_EQ(r.status, 0) << r.err;
        std::vector<std::string> out;
        for (const std::string& line : lines_of(r.out))
            out.push_back(line.substr(0, line.find(' ')));
        return out;
    }

    // Every stored key and record of the SQLite database data/std, in hex, table by table.
    std::vector<std::string> stored_bytes(const std::vector<std::string>& names) const {
        std::vector<std::string> out;
        for (const std::string& table : names) {
            out.push_back("[" + table + "]");
            for (const std::string& row :
                 sql("SELECT hex(key) || ':' || hex(record) FROM \"" + table + "\" ORDER BY key")) {
                out.push_back(row);
            }
        }
        return out;
    }

    std::unique_ptr<pg_test::Admin> server_;
    std::string dir_;
};

TEST_F(ZelioCopyTest, ARoundTripThroughTheServerKeepsEveryByte) {
    // UTF-8 outside, Windows-1252 inside: é, €, Š and ÿ (0xE9, 0x80, 0x8A, 0xFF).
    ASSERT_EQ(zelio("sqlite", {"load", dir_, "std", "CODE"},
                    "SABC       Caf\xC3\xA9 \xE2\x82\xAC \xC5\xA0 \xC3\xBF   \n"
                    "SAAA       first\n")
                  .status,
              0);
    ASSERT_EQ(zelio("sqlite", {"load", dir_, "std", "PL_1"}, "ONE       x\nTWO       y\n").status,
              0);
    // Bytes that no text line carries: NUL, 0xFF and unassigned Windows-1252 bytes in keys and
    // records, a record that is only its key, and one of the full record size.
    sql("INSERT INTO MATR(key, record) VALUES "
        "(X'00FF81908D', X'00FF81908D7461696C00'), "
        "(X'0000000000', X'0000000000'), "
        "(X'FFFFFFFFFF', X'FFFFFFFFFF" +
        std::string(2 * 1531, '0') + "')");
    const std::vector<std::string> names = tables("sqlite");
    ASSERT_EQ(names.size(), 79u);
    const std::vector<std::string> original = stored_bytes(names);
    std::vector<std::string> dumps;
    for (const std::string& table : names) {
        RunResult d = zelio("sqlite", {"dump", dir_, "std", table});
        ASSERT_EQ(d.status, 0) << table << ": " << d.err;
        dumps.push_back(d.out);
    }

    const std::string files_on_sqlite = zelio("sqlite", {"files", dir_, "std"}).out;
    RunResult to_server = zelio("sqlite", {"copy", "--to", "postgresql", dir_, "std"});
    ASSERT_EQ(to_server.status, 0) << to_server.err;
    EXPECT_EQ(to_server.out.rfind("copied 7 records in 79 files from " + db_path() +
                                      " to postgresql:" + dir_ + "|std on ",
                                  0),
              0u)
        << to_server.out;
    EXPECT_EQ(zelio("postgresql", {"files", dir_, "std"}).out, files_on_sqlite);
    for (size_t i = 0; i < names.size(); ++i) {
        RunResult d = zelio("postgresql", {"dump", dir_, "std", names[i]});
        EXPECT_EQ(d.status, 0) << names[i] << ": " << d.err;
        EXPECT_EQ(d.out, dumps[i]) << names[i];
    }
    // The engine itself reads the copy on the server.
    setenv("ZELIO_STORAGE", "postgresql", 1);
    Process worker({engine_worker(), "lock", dir_, "std", "CODE", "SABC"});
    std::string said = worker.read_line();
    unsetenv("ZELIO_STORAGE");
    worker.kill_hard();
    worker.wait();
    EXPECT_EQ(said, "locked SABC");

    // Back into a new SQLite file in place of the original.
    for (const char* suffix : {"", "-wal", "-shm"}) std::remove((db_path() + suffix).c_str());
    RunResult back = zelio("postgresql", {"copy", "--to", "sqlite", dir_, "std"});
    ASSERT_EQ(back.status, 0) << back.err;
    EXPECT_EQ(
        back.out.rfind("copied 7 records in 79 files from postgresql:" + dir_ + "|std on ", 0), 0u)
        << back.out;
    EXPECT_EQ(stored_bytes(names), original);
    EXPECT_EQ(sql("PRAGMA integrity_check"), std::vector<std::string>{"ok"});
}

TEST_F(ZelioCopyTest, AnExistingTargetIsRefusedAndLeftAsItWas) {
    ASSERT_EQ(zelio("sqlite", {"load", dir_, "std", "CODE"}, "SABC       one\n").status, 0);
    ASSERT_EQ(zelio("sqlite", {"create", dir_, "two"}).status, 0);
    ASSERT_EQ(zelio("postgresql", {"create", dir_, "two"}).status, 0);
    ASSERT_EQ(zelio("postgresql", {"load", dir_, "two", "CODE"}, "SABD       server\n").status, 0);
    ASSERT_EQ(zelio("sqlite", {"load", dir_, "two", "CODE"}, "SABE       file\n").status, 0);

    const struct {
        std::string to;
        std::string prefix;
        std::string message;
    } cases[] = {
        {"postgresql", "two", "postgresql:" + dir_ + "|two already exists on "},
        {"sqlite", "two", dir_ + "/two.sqlite already exists"},
        {"postgresql", "no", "no database " + root() + "/data/no.sqlite"},
        {"sqlite", "no", "no database postgresql:" + dir_ + "|no on "},
    };
    for (const auto& c : cases) {
        // ZELIO_STORAGE plays no part: both directions, whatever it says.
        for (const char* storage : {"sqlite", "postgresql"}) {
            RunResult r = zelio(storage, {"copy", "--to", c.to, dir_, c.prefix});
            EXPECT_EQ(r.status, 1) << c.to << " " << c.prefix;
            EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        }
    }
    EXPECT_EQ(zelio("postgresql", {"dump", dir_, "two", "CODE"}).out, "SABD       server\n");
    EXPECT_EQ(zelio("sqlite", {"dump", dir_, "two", "CODE"}).out, "SABE       file\n");
    EXPECT_NE(access((root() + "/data/no.sqlite").c_str(), F_OK), 0);
    EXPECT_EQ(
        server_->query("SELECT count(*) FROM public.zelio_databases WHERE directory = $1", {dir_}),
        std::vector<std::string>{"1"});
}

// Copied to the server, the file is marked moved: the engine and the tool on SQLite refuse it
// and say where it went, and no other name makes a second copy of it. Copied back, it takes
// what was written on the server meanwhile and is live again; a file marked for another
// database is left alone.
TEST_F(ZelioCopyTest, ACopiedFileIsRefusedOnSqliteUntilItIsCopiedBack) {
    ASSERT_EQ(zelio("sqlite", {"load", dir_, "std", "CODE"}, "SABC       one\n").status, 0);
    RunResult moved = zelio("sqlite", {"copy", "--to", "postgresql", dir_, "std"});
    ASSERT_EQ(moved.status, 0) << moved.err;
    EXPECT_NE(moved.out.find("; " + db_path() + " is marked as moved\n"), std::string::npos)
        << moved.out;
    const std::string where = "was moved to postgresql:" + dir_ + "|std on ";

    RunResult dump = zelio("sqlite", {"dump", dir_, "std", "CODE"});
    EXPECT_EQ(dump.status, 1);
    EXPECT_NE(dump.err.find(db_path() + " " + where), std::string::npos) << dump.err;
    setenv("ZELIO_STORAGE", "sqlite", 1);
    RunResult engine = run({engine_worker(), "lock", dir_, "std", "CODE", "SABC"});
    unsetenv("ZELIO_STORAGE");
    EXPECT_NE(engine.status, 0);
    EXPECT_NE(engine.err.find("zelio32: the database " + db_path() + " " + where),
              std::string::npos)
        << engine.err;
    // Under another name (a link to its directory, its directory spelt otherwise): refused.
    std::filesystem::create_directory_symlink(dir_, root() + "/link");
    for (const std::string& other : {root() + "/link", dir_ + "/./", root() + "\\data"}) {
        RunResult again = zelio("sqlite", {"copy", "--to", "postgresql", other, "std"});
        EXPECT_EQ(again.status, 1) << other;
        EXPECT_NE(again.err.find("already; a database is copied to the server once"),
                  std::string::npos)
            << other << ": " << again.err;
    }

    ASSERT_EQ(zelio("postgresql", {"load", dir_, "std", "CODE"}, "SABD       server\n").status, 0);
    RunResult back = zelio("postgresql", {"copy", "--to", "sqlite", dir_, "std"});
    ASSERT_EQ(back.status, 0) << back.err;
    EXPECT_NE(back.out.find("; " + db_path() + " is live again\n"), std::string::npos) << back.out;
    EXPECT_EQ(zelio("sqlite", {"dump", dir_, "std", "CODE"}).out,
              "SABC       one\nSABD       server\n");
    EXPECT_EQ(sql("PRAGMA integrity_check"), std::vector<std::string>{"ok"});
    EXPECT_EQ(sql("SELECT count(*) FROM sqlite_master WHERE name = 'zelio_moved'"),
              std::vector<std::string>{"0"});

    // A file marked for another database of the server takes nothing from this one.
    ASSERT_EQ(zelio("sqlite", {"copy", "--to", "postgresql", dir_, "std"}).status, 1);  // exists
    sql("CREATE TABLE zelio_moved(target TEXT NOT NULL, at TEXT NOT NULL)");
    sql("INSERT INTO zelio_moved VALUES ('postgresql:elsewhere|std on h:1/d', 'then')");
    RunResult wrong = zelio("postgresql", {"copy", "--to", "sqlite", dir_, "std"});
    EXPECT_EQ(wrong.status, 1);
    EXPECT_NE(wrong.err.find("was moved to postgresql:elsewhere|std on h:1/d, not to"),
              std::string::npos)
        << wrong.err;
}

// A name outside ASCII typed in UTF-8 and held by the engine's caller in Windows-1252 selects
// one database on both storages, and so do the spellings of one directory.
TEST_F(ZelioCopyTest, ANonAsciiDirectoryAndItsSpellingsFindOneDatabaseOnBothStorages) {
    const std::string utf8 = root() + "/caf\xC3\xA9";
    const std::string cp1252 = root() + "/caf\xE9";
    ASSERT_EQ(zelio("sqlite", {"create", utf8, "caf"}).status, 0);
    ASSERT_EQ(zelio("sqlite", {"load", utf8, "caf", "CODE"}, "SABC       one\n").status, 0);
    EXPECT_TRUE(std::filesystem::exists(utf8 + "/caf.sqlite"));
    RunResult unholdable = zelio("sqlite", {"create", root() + "/\xE2\x98\x83", "caf"});
    EXPECT_EQ(unholdable.status, 1);
    EXPECT_NE(unholdable.err.find("a character that Windows-1252 cannot hold"), std::string::npos)
        << unholdable.err;

    auto locked_by_engine = [&](const std::string& storage, const std::string& dir) {
        setenv("ZELIO_STORAGE", storage.c_str(), 1);
        Process worker({engine_worker(), "lock", dir, "caf", "CODE", "SABC"});
        std::string said = worker.read_line();
        unsetenv("ZELIO_STORAGE");
        worker.kill_hard();
        worker.wait();
        return said;
    };
    const std::string spellings[] = {cp1252, cp1252 + "\\.\\", cp1252 + "//./"};
    for (const std::string& dir : spellings) {
        EXPECT_EQ(locked_by_engine("sqlite", dir), "locked SABC") << dir;
    }
    RunResult copied = zelio("sqlite", {"copy", "--to", "postgresql", utf8 + "/.", "caf"});
    ASSERT_EQ(copied.status, 0) << copied.err;
    EXPECT_EQ(server_->query("SELECT directory FROM public.zelio_databases WHERE prefix = 'caf'"),
              std::vector<std::string>{utf8});
    for (const std::string& dir : spellings) {
        EXPECT_EQ(locked_by_engine("postgresql", dir), "locked SABC") << dir;
    }
    EXPECT_EQ(zelio("postgresql", {"dump", utf8 + "/", "caf", "CODE"}).out, "SABC       one\n");
}

TEST_F(ZelioCopyTest, ACopyThatFailsLeavesNoDatabaseOnTheServer) {
    const struct {
        std::string damage;   // done to the SQLite database by hand
        std::string message;  // a part of the refusal
    } cases[] = {
        // Refused before anything is written.
        {"DROP TABLE MATR", "the table of file MATR is missing"},
        // Refused by the server in the middle of the copy, after the database and records
        // before it went in: the transaction is rolled back whole.
        {"DROP TABLE MATR; CREATE TABLE MATR(key BLOB, record BLOB); "
         "INSERT INTO MATR VALUES (CAST('M0001' AS BLOB), CAST('M0001 a' AS BLOB)), "
         "(CAST('M0001' AS BLOB), CAST('M0001 b' AS BLOB))",
         "duplicate key"},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(zelio("sqlite", {"create", dir_, "bad"}).status, 0);
        ASSERT_EQ(zelio("sqlite", {"load", dir_, "bad", "CODE"}, "SABC       one\n").status, 0);
        ASSERT_EQ(run({sqlite3_shell(), dir_ + "/bad.sqlite", c.damage}).status, 0) << c.damage;
        RunResult r = zelio("sqlite", {"copy", "--to", "postgresql", dir_, "bad"});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        RunResult files = zelio("postgresql", {"files", dir_, "bad"});
        EXPECT_EQ(files.status, 1);
        EXPECT_NE(files.err.find("no database"), std::string::npos) << files.err;
        // Nothing is left in the way of a copy once the damage is mended.
        for (const char* suffix : {"", "-wal", "-shm"}) {
            std::filesystem::remove(dir_ + "/bad.sqlite" + suffix);
        }
    }
}

// The same commands on both storages, side by side: the same exit status and, where no text
// names the storage, the same output.
TEST_F(ZelioCopyTest, EveryCommandAnswersAlikeOnBothStorages) {
    const std::string d = root() + "/both";
    // A key given again far beyond the records a writer sends at once: still named by its line.
    std::string far_duplicate;
    for (int line = 1; line <= 3000; ++line) {
        char text[32];
        std::snprintf(text, sizeof text, "K%05d      x\n", line == 2600 ? 1 : line);
        far_duplicate += text;
    }
    const struct {
        std::vector<std::string> args;  // "{DEST}": a new file of the storage's own
        std::string input;
        bool names_the_database;  // the text differs by storage: compare the status only
    } steps[] = {
        {{"create", d, "p"}, "", true},
        {{"create", d, "p"}, "", true},
        {{"files", d, "p"}, "", false},
        {{"load", d, "p", "CODE"},
         "SABC       Caf\xC3\xA9 \xE2\x82\xAC   \nSAAA       first\n",
         false},
        {{"load", d, "p", "CODE"}, "SA1        a\nSABC       again\n", false},
        {{"load", d, "p", "PL_1"}, "ONE       x\nTWO       y\n", false},
        {{"load", d, "p", "NOPE"}, "x\n", false},
        {{"dump", d, "p", "CODE"}, "", false},
        {{"dump", d, "p", "PL_1"}, "", false},
        {{"dump", d, "p", "PL_2"}, "", false},
        {{"files", d, "p"}, "", false},
        {{"files", d, "nodb"}, "", true},
        {{"backup", d, "p", "{DEST}"}, "", false},
        {{"backup", d, "p", "{DEST}"}, "", false},
        {{"load", d, "p", "CODE"}, far_duplicate, false},
    };
    std::vector<RunResult> results[2];
    const std::string storages[2] = {"sqlite", "postgresql"};
    for (int s = 0; s < 2; ++s) {
        const std::string dest = root() + "/backup-" + storages[s] + ".sqlite";
        for (const auto& step : steps) {
            std::vector<std::string> args = step.args;
            std::replace(args.begin(), args.end(), std::string("{DEST}"), dest);
            RunResult r = zelio(storages[s], args, step.input);
            // The one path that differs by storage reads as {DEST} in the outputs.
            for (std::string* text : {&r.out, &r.err}) {
                for (size_t at = text->find(dest); at != std::string::npos; at = text->find(dest)) {
                    text->replace(at, dest.size(), "{DEST}");
                }
            }
            results[s].push_back(r);
        }
    }
    for (size_t i = 0; i < std::size(steps); ++i) {
        std::string what = testing::PrintToString(steps[i].args);
        EXPECT_EQ(results[0][i].status, results[1][i].status)
            << what << "\nsqlite: " << results[0][i].err << "\npostgresql: " << results[1][i].err;
        if (!steps[i].names_the_database) {
            EXPECT_EQ(results[0][i].out, results[1][i].out) << what;
            EXPECT_EQ(results[0][i].err, results[1][i].err) << what;
        }
    }
    // What the table shows, once: the steps did what they say.
    EXPECT_EQ(results[1][0].out.rfind("created postgresql:" + d + "|p on ", 0), 0u)
        << results[1][0].out;
    EXPECT_NE(results[1][1].err.find("already exists"), std::string::npos);
    EXPECT_EQ(results[1][4].err, "zelio load: line 2: duplicate key 'SABC       '\n");
    EXPECT_EQ(results[1][7].out, "SAAA       first\nSABC       Caf\xC3\xA9 \xE2\x82\xAC\n");
    EXPECT_EQ(results[1][12].out, "backed up to {DEST}\n");
    EXPECT_EQ(results[1][14].err, "zelio load: line 2600: duplicate key 'K00001     '\n");
    for (const std::string& storage : storages) {
        std::string dest = root() + "/backup-" + storage + ".sqlite";
        EXPECT_EQ(run({sqlite3_shell(), dest,
                       "SELECT hex(key) || ':' || hex(record) FROM CODE ORDER BY key"})
                      .out,
                  "5341414120202020202020:53414141202020202020206669727374\n"
                  "5341424320202020202020:5341424320202020202020436166E92080\n")
            << storage;
    }

    // hold: a file held by one process is refused to another's exclusive open, alike.
    for (const std::string& storage : storages) {
        setenv("ZELIO_STORAGE", storage.c_str(), 1);
        Process holder({zelio_tool(), "hold", d, "p", "CODE"});
        std::string said = holder.read_line();
        RunResult refused = zelio(storage, {"hold", d, "p", "CODE", "--exclusive"});
        holder.kill_hard();
        holder.wait();
        EXPECT_EQ(said, "holding CODE") << storage;
        EXPECT_EQ(refused.status, 1) << storage;
        EXPECT_EQ(refused.err.rfind("zelio hold: open CODE: 88 ", 0), 0u)
            << storage << ": " << refused.err;
        // The killed holder's hold is gone at once.
        setenv("ZELIO_STORAGE", storage.c_str(), 1);
        Process exclusive({zelio_tool(), "hold", d, "p", "CODE", "--exclusive"});
        EXPECT_EQ(exclusive.read_line(), "holding CODE") << storage;
        unsetenv("ZELIO_STORAGE");
        exclusive.kill_hard();
        exclusive.wait();
    }
}

}  // namespace
}  // namespace engine_test
