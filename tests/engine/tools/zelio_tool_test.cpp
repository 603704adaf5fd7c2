// The admin tool: each command's main path and its failures, and the sqlite3 shell as the
// documentation shows it, both ways.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "engine_fixture.h"

namespace engine_test {
namespace {

class ZelioToolTest : public EngineTest {
  protected:
    RunResult zelio(std::vector<std::string> args, const std::string& input = "") {
        args.insert(args.begin(), zelio_tool());
        return run(args, input);
    }
    RunResult shell(const std::string& statement) {
        return run({sqlite3_shell(), db_path(), statement});
    }
};

TEST_F(ZelioToolTest, UsageAndHelp) {
    const struct {
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {{}, 2},
        {{"frobnicate"}, 2},
        {{"create", "data"}, 2},
        {{"dump", "data", "std"}, 2},
        {{"load", "data", "std", "CODE", "file", "extra"}, 2},
        {{"create", "data", "std", "--exclusive"}, 2},
        {{"copy", "data", "std"}, 2},
        {{"copy", "--to", "mysql", "data", "std"}, 2},
        {{"copy", "data", "std", "--to"}, 2},
        {{"dump", "--to", "sqlite", "data", "std", "CODE"}, 2},
        {{"--help"}, 0},
    };
    for (const auto& c : cases) {
        RunResult r = zelio(c.args);
        EXPECT_EQ(r.status, c.status) << testing::PrintToString(c.args) << r.err;
        EXPECT_NE((c.status == 0 ? r.out : r.err).find("usage: zelio"), std::string::npos);
    }
    for (std::string command : {"create", "files", "load", "dump", "hold", "backup", "copy"}) {
        RunResult r = zelio({command, "--help"});
        EXPECT_EQ(r.status, 0) << command;
        EXPECT_EQ(r.out.rfind("usage: zelio " + command, 0), 0u) << r.out;
        EXPECT_NE(r.out.find("ZELIO_STORAGE picks the storage"), std::string::npos) << r.out;
    }
}

TEST_F(ZelioToolTest, CreateMakesEveryFileWithItsKeyLength) {
    RunResult r = zelio({"files", "data", "std"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream lines(r.out);
    std::string line;
    std::vector<std::string> all;
    while (std::getline(lines, line)) all.push_back(line);
    ASSERT_EQ(all.size(), 79u);
    EXPECT_EQ(all.front(), "FACT FACT 0 10 0");
    for (std::string expected :
         {"CODE CODE 0 11 0", "CONF CONF 0 3 0", "UID UID 0 30 0", "DB DB 0 10 0", "UDB UDB 0 40 0",
          "MATR MATR 0 5 0", "PL PL 0 10 0", "PL_2 PL 2 10 0", "PL_1 PL 1 10 0"}) {
        EXPECT_NE(std::find(all.begin(), all.end(), expected), all.end()) << expected;
    }
    EXPECT_EQ(all[26], "PL_2 PL 2 10 0") << "slot 27";
    EXPECT_EQ(all[27], "PL_1 PL 1 10 0") << "slot 28";
    EXPECT_EQ(shell("PRAGMA journal_mode").out, "wal\n");
}

TEST_F(ZelioToolTest, CreateNeverReplacesAndLeavesNothingOnFailure) {
    ASSERT_EQ(zelio({"load", "data", "std", "MATR"}, "MATR1 held\n").status, 0);
    RunResult again = zelio({"create", "data", "std"});
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.err.find("already exists"), std::string::npos) << again.err;
    EXPECT_EQ(zelio({"dump", "data", "std", "MATR"}).out, "MATR1 held\n");

    EXPECT_EQ(zelio({"create", "C:\\data", "std"}).status, 1);
    EXPECT_EQ(zelio({"create", "data", "long"}).status, 1);
    { std::ofstream(root() + "/plainfile") << "x"; }
    EXPECT_EQ(zelio({"create", "plainfile/sub", "std"}).status, 1);
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root())) {
        left.push_back(e.path().filename());
    }
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"data", "plainfile", "std.sqlite"}));
}

TEST_F(ZelioToolTest, LoadAndDumpRoundTripUtf8ThroughWindows1252) {
    const std::string input =
        "SABC       Caf\xC3\xA9 \xE2\x82\xAC 5   \r\n"  // é and € with trailing blanks, CR LF
        "SABD       plain\n"
        "SAAA       first";  // no final line end
    RunResult r = zelio({"load", "data", "std", "CODE"}, input);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "loaded 3 records into CODE\n");
    EXPECT_EQ(zelio({"dump", "data", "std", "CODE"}).out,
              "SAAA       first\nSABC       Caf\xC3\xA9 \xE2\x82\xAC 5\nSABD       plain\n");
    // The stored bytes, seen by the Debian sqlite3 shell: Windows-1252, no trailing blanks,
    // the key blank-padded to 11.
    RunResult stored =
        shell("SELECT hex(key), hex(record) FROM CODE WHERE key = CAST('SABC       ' AS BLOB)");
    EXPECT_EQ(stored.out, "5341424320202020202020|5341424320202020202020436166E920802035\n");
}

TEST_F(ZelioToolTest, LoadOfABadLineOrDuplicateKeyWritesNothing) {
    ASSERT_EQ(zelio({"load", "data", "std", "CODE"}, "SEXISTING  kept\n").status, 0);
    const struct {
        std::string input;
        std::string message;
    } cases[] = {
        {"SA1        a\nSA2        b\nSA1        again\n", "line 3: duplicate key"},
        {"SA1        a\nSEXISTING  clash\n", "line 2: duplicate key"},
        {"SA1        a\n\nSA2        b\n", "line 2: empty line"},
        {"SA1        a\nSA2        \xFF\xFE bad\n", "line 2: not UTF-8"},
        {"SA1        \xE4\xB8\xAD\n", "line 1: not UTF-8, or a character that Windows-1252"},
        {"SA1        a\n" + std::string(1537, 'x') + "\n", "line 2: longer than 1536"},
    };
    for (const auto& c : cases) {
        RunResult r = zelio({"load", "data", "std", "CODE"}, c.input);
        EXPECT_EQ(r.status, 1) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(zelio({"dump", "data", "std", "CODE"}).out, "SEXISTING  kept\n") << c.message;
    }
    RunResult unknown = zelio({"load", "data", "std", "NOPE"}, "x\n");
    EXPECT_EQ(unknown.status, 1);
    EXPECT_NE(unknown.err.find("no file NOPE"), std::string::npos);
    EXPECT_EQ(zelio({"load", "data", "nodb", "CODE"}, "x\n").status, 1);
    EXPECT_EQ(zelio({"load", "data", "std", "CODE", root() + "/missing.txt"}).status, 1);
}

TEST_F(ZelioToolTest, LoadReadsAFileAndSubtypesByName) {
    { std::ofstream(root() + "/pl.txt") << "ONE       x\nTWO       y\n"; }
    ASSERT_EQ(zelio({"load", "data", "std", "PL_1", root() + "/pl.txt"}).status, 0);
    EXPECT_EQ(zelio({"dump", "data", "std", "PL_1"}).out, "ONE       x\nTWO       y\n");
    EXPECT_EQ(zelio({"dump", "data", "std", "PL"}).out, "");
    EXPECT_EQ(zelio({"dump", "data", "std", "PL_2"}).out, "");
    RunResult unknown = zelio({"dump", "data", "std", "PL_3"});
    EXPECT_EQ(unknown.status, 1);
    EXPECT_NE(unknown.err.find("no file PL_3"), std::string::npos) << unknown.err;
    EXPECT_EQ(zelio({"dump", "data", "nodb", "PL"}).status, 1);
}

TEST_F(ZelioToolTest, RowsInsertedWithTheShellAsDocumentedReadBackThroughTheEngine) {
    // The statement of docs/engine.md: the key blank-padded to its length, both as blobs.
    RunResult r = shell(
        "INSERT INTO CODE(key, record) VALUES (CAST(printf('%-11s', 'SXYZ') AS BLOB), "
        "CAST('SXYZ       Inserted by hand' AS BLOB))");
    ASSERT_EQ(r.status, 0) << r.err;
    int16_t h = connect_std();
    Block b("CODE", 0, h);
    char text[1] = {0};
    ASSERT_EQ(io_open(b.data(), text), 0);
    b.set_record("SXYZ");
    ASSERT_EQ(io_read(b.data(), 0, 0), 0);
    EXPECT_EQ(b.trimmed_record(), "SXYZ       Inserted by hand");
    b.set_record("SXYZ       Changed by the engine");
    ASSERT_EQ(io_rewrite(b.data()), 0);
    EXPECT_EQ(shell("SELECT record FROM CODE").out, "SXYZ       Changed by the engine\n");
}

TEST_F(ZelioToolTest, HoldRefusesAnUnknownFileOrDatabase) {
    RunResult r = zelio({"hold", "data", "std", "NOPE"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("46"), std::string::npos) << r.err;
    EXPECT_EQ(zelio({"hold", "data", "nodb", "MATR"}).status, 1);
    EXPECT_EQ(zelio({"hold", "data", "std", "TOOLONG"}).status, 1);
}

TEST_F(ZelioToolTest, BackupCopiesAConsistentDatabase) {
    ASSERT_EQ(zelio({"load", "data", "std", "CODE"}, "SABC       one\nSABD       two\n").status, 0);
    std::string dest = root() + "/copy.sqlite";
    RunResult r = zelio({"backup", "data", "std", dest});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(run({sqlite3_shell(), dest, "SELECT record FROM CODE ORDER BY key"}).out,
              "SABC       one\nSABD       two\n");
    EXPECT_EQ(run({sqlite3_shell(), dest, "PRAGMA integrity_check"}).out, "ok\n");

    std::string before = file_text(dest);
    RunResult again = zelio({"backup", "data", "std", dest});
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(file_text(dest), before) << "an existing file is never replaced";
    EXPECT_EQ(zelio({"backup", "data", "nodb", root() + "/other.sqlite"}).status, 1);
    EXPECT_NE(access((root() + "/other.sqlite").c_str(), F_OK), 0);
    EXPECT_EQ(zelio({"backup", "data", "std", root() + "/no/such/dir/x.sqlite"}).status, 1);
}

TEST_F(ZelioToolTest, DirectoriesResolveAsTheEnginesDo) {
    ASSERT_EQ(zelio({"create", "sub\\dir  ", "abc"}).status, 0);
    EXPECT_EQ(access((root() + "/sub/dir/abc.sqlite").c_str(), F_OK), 0);
    std::string absolute = root() + "/sub/dir";
    EXPECT_EQ(zelio({"files", absolute, "abc"}).status, 0);
    int16_t h = connect_only();
    ASSERT_EQ(io_setup(h), 0);
    char dir[] = "sub\\dir", prefix[] = "abc";
    EXPECT_EQ(io_setDirectory(h, dir, prefix), 0);
    RunResult missing = zelio({"files", "data", "zzz"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("no database"), std::string::npos);
}

// A variable of this process's environment, which the programs it starts inherit, for one scope.
class ScopedVariable {
  public:
    ScopedVariable(const char* name, const char* value) : name_(name) { setenv(name, value, 1); }
    ~ScopedVariable() { unsetenv(name_); }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

  private:
    const char* name_;
};

TEST_F(ZelioToolTest, TheStorageIsChosenByTheEnvironmentOrZelioConf) {
    ASSERT_EQ(zelio({"load", "data", "std", "CODE"}, "SABC       one\n").status, 0);
    const std::string conf = root() + "/zelio.conf";
    // The server storage, where chosen, finds no server: a socket directory with none in it.
    const std::string no_server = root() + "/no-server";
    ScopedVariable host("PGHOST", no_server.c_str());
    const std::string unreachable = "the database server cannot be reached: ";
    const struct {
        const char* environment;  // null: unset
        const char* file;         // null: no zelio.conf
        std::string message;      // a part of the tool's refusal; "" when SQLite answers
    } cases[] = {
        {nullptr, nullptr, ""},
        {"sqlite", "storage = postgresql\n", ""},
        {nullptr, "# the embedded files\nstorage = sqlite\n", ""},
        {"postgresql", nullptr, unreachable},
        {nullptr, "storage = postgresql\n", unreachable},
        {"pg", nullptr, "ZELIO_STORAGE names an unknown storage 'pg' (sqlite or postgresql)"},
        {nullptr, "host = db1\n", conf + ":1: unknown setting 'host'"},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(conf);
        if (c.file != nullptr) std::ofstream(conf) << c.file;
        std::optional<ScopedVariable> storage;
        if (c.environment != nullptr) storage.emplace("ZELIO_STORAGE", c.environment);
        std::string what =
            std::string(c.environment ? c.environment : "-") + " / " + (c.file ? c.file : "-");
        RunResult dump = zelio({"dump", "data", "std", "CODE"});
        Process worker({engine_worker(), "lock", "data", "std", "CODE", "SABC"});
        std::string worker_said = worker.read_line();
        worker.kill_hard();
        worker.wait();
        if (c.message.empty()) {
            EXPECT_EQ(dump.status, 0) << what << ": " << dump.err;
            EXPECT_EQ(dump.out, "SABC       one\n") << what;
            EXPECT_EQ(worker_said, "locked SABC") << what;
        } else {
            EXPECT_EQ(dump.status, 1) << what;
            EXPECT_EQ(dump.err.rfind("zelio dump: ", 0), 0u) << what << ": " << dump.err;
            EXPECT_NE(dump.err.find(c.message), std::string::npos) << what << ": " << dump.err;
            // The engine itself makes the same choice and cannot select the database: refused,
            // or no server to ask.
            EXPECT_EQ(worker_said, "failed open 59") << what;
        }
    }
    std::filesystem::remove(conf);
}

}  // namespace
}  // namespace engine_test
