// The engine's entry points against real databases, one group of cases per entry point.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine_fixture.h"

namespace engine_test {
namespace {

std::string pad(const std::string& text, size_t width) {
    std::string out = text;
    out.resize(std::max(width, text.size()), ' ');
    return out;
}

// The cases run on both storages; EngineApiSqliteTest holds those about SQLite's files.
class EngineApiTest : public StorageTest {
  protected:
    void SetUp() override {
        StorageTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        load("CODE", {"SAAA       first", "SABC       second retention code", "SABD       third",
                      "SB         fourth", "XZZ        last"});
    }
    // An open block of file CODE on a fresh data/std connection.
    std::unique_ptr<Block> open_code(int16_t* handle_out = nullptr) {
        int16_t h = connect_std();
        if (handle_out) *handle_out = h;
        auto b = std::make_unique<Block>("CODE", 0, h);
        EXPECT_EQ(io_open(b->data(), text_), 0);
        return b;
    }
    char text_[1] = {0};
};

class EngineApiSqliteTest : public EngineApiTest {
  protected:
    Storage storage() const override { return Storage::kSqlite; }
};

INSTANTIATE_TEST_SUITE_P(Storages, EngineApiTest, kStorages, StorageParamName());

// --- io_connect, io_setup, io_disconnect ---------------------------------------------------

TEST_P(EngineApiTest, ConnectHandsOutTheLowestFreeHandleFromOne) {
    int16_t a = connect_only();
    int16_t b = connect_only();
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 2);
    EXPECT_EQ(io_disconnect(0, a), 0);
    int16_t c = connect_only();
    EXPECT_EQ(c, 1);
    EXPECT_EQ(io_disconnect(0, a), 0);
    EXPECT_EQ(io_disconnect(0, a), ZELIO_NOT_CONNECTED);
}

TEST_P(EngineApiTest, ConnectAndDisconnectRefuseBadArguments) {
    int16_t h = 0;
    EXPECT_EQ(io_connect(0, nullptr), ZELIO_BAD_ARGUMENT);
    EXPECT_EQ(io_connect(1, &h), ZELIO_BAD_ARGUMENT);
    int16_t good = connect_only();
    EXPECT_EQ(io_disconnect(1, good), ZELIO_BAD_ARGUMENT);
}

TEST_P(EngineApiTest, CallsOnAnUnknownConnectionAnswer98) {
    char dir[] = "data", prefix[] = "std";
    char d[150];
    int16_t len = 0;
    char p[4];
    Block b("CODE", 0, 42);
    EXPECT_EQ(io_setup(42), ZELIO_NOT_CONNECTED);
    EXPECT_EQ(io_setDirectory(42, dir, prefix), ZELIO_NOT_CONNECTED);
    EXPECT_EQ(io_getDirectory(42, d, &len, p), ZELIO_NOT_CONNECTED);
    EXPECT_EQ(io_open(b.data(), text_), ZELIO_NOT_CONNECTED);
    EXPECT_EQ(io_read(b.data(), 0, 0), ZELIO_NOT_CONNECTED);
    EXPECT_EQ(io_disconnect(0, 42), ZELIO_NOT_CONNECTED);
}

TEST_P(EngineApiTest, FileOperationsBeforeSetupAnswer99) {
    int16_t h = connect_only();
    char dir[] = "data", prefix[] = "std";
    char d[150];
    int16_t len = 0;
    char p[4];
    Block b("CODE", 0, h);
    EXPECT_EQ(io_setDirectory(h, dir, prefix), ZELIO_NOT_PREPARED);
    EXPECT_EQ(io_getDirectory(h, d, &len, p), ZELIO_NOT_PREPARED);
    EXPECT_EQ(io_open(b.data(), text_), ZELIO_NOT_PREPARED);
    EXPECT_EQ(io_open_exclusive(b.data(), text_), ZELIO_NOT_PREPARED);
    EXPECT_EQ(io_next(b.data(), 0), ZELIO_NOT_PREPARED);
    EXPECT_EQ(io_setup(h), 0);
    EXPECT_EQ(io_setDirectory(h, dir, prefix), 0);
    EXPECT_EQ(io_open(b.data(), text_), 0);
}

TEST_P(EngineApiTest, DisconnectReleasesTheConnectionsHolds) {
    int16_t h1 = connect_std();
    int16_t h2 = connect_std();
    Block b1("MATR", 0, h1), b2("MATR", 0, h2);
    ASSERT_EQ(io_open_exclusive(b1.data(), text_), 0);
    EXPECT_EQ(io_open(b2.data(), text_), ZELIO_HELD_EXCLUSIVE);
    EXPECT_EQ(io_disconnect(0, h1), 0);
    EXPECT_EQ(io_open_exclusive(b2.data(), text_), 0);
}

// --- io_appTerminate -----------------------------------------------------------------------

TEST_P(EngineApiTest, AppTerminateReleasesEverythingButKeepsConnectionsForDisconnect) {
    int16_t h1 = connect_std();
    int16_t h2 = connect_std();
    Block held("MATR", 0, h1), walk("CODE", 0, h1);
    ASSERT_EQ(io_open_exclusive(held.data(), text_), 0);
    ASSERT_EQ(io_open(walk.data(), text_), 0);
    ASSERT_EQ(io_start(walk.data(), 0, 0, ZELIO_START_NOT_BELOW), 0);
    ASSERT_EQ(io_next(walk.data(), 1), 0);

    EXPECT_EQ(io_appTerminate(), 0);

    Block other("MATR", 0, h2), other_walk("CODE", 0, h2);
    EXPECT_EQ(io_open_exclusive(other.data(), text_), 0);
    ASSERT_EQ(io_open(other_walk.data(), text_), 0);
    ASSERT_EQ(io_start(other_walk.data(), 0, 0, ZELIO_START_NOT_BELOW), 0);
    EXPECT_EQ(io_next(other_walk.data(), 1), 0) << "the record lock is gone";
    EXPECT_EQ(io_next(walk.data(), 0), ZELIO_BAD_ARGUMENT) << "the walk's file is closed";
    EXPECT_EQ(io_disconnect(0, h1), 0);
}

// --- io_setDirectory, io_getDirectory -------------------------------------------------------

struct DirectoryCase {
    const char* directory;
    const char* prefix;
    int16_t on_sqlite;  // a directory of files, relative to the data root
    int16_t on_server;  // a name in the server's catalogue, as the engine normalises it
};

TEST_P(EngineApiTest, SetDirectoryResolvesTextsAsTheProgramWritesThem) {
    std::filesystem::create_directories(root() + "/deep/er");
    ASSERT_EQ(run({zelio_tool(), "create", "deep/er", "abc"}).status, 0);
    const std::string absolute = root() + "/data";
    const std::string long_dir(151, 'x');
    const int16_t none = ZELIO_NO_DATABASE;
    const DirectoryCase cases[] = {
        {"data", "std", 0, 0},
        {"data      ", "std  ", 0, 0},  // blank-padded as in a DB record
        {"deep\\er", "abc", 0, 0},      // '\' read as '/'
        {"deep/er/", "abc", 0, 0},      // a trailing separator names the same directory
        {absolute.c_str(), "std", 0, none},
        {"C:\\data", "std", none, none},
        {"c:data", "std", none, none},
        {"nowhere", "std", none, none},
        {"data", "xyz", none, none},
        {"", "std", none, none},  // the data root itself holds no std.sqlite
        {long_dir.c_str(), "std", ZELIO_BAD_ARGUMENT, ZELIO_BAD_ARGUMENT},
        {"data", "stdx", ZELIO_BAD_ARGUMENT, ZELIO_BAD_ARGUMENT},
    };
    int16_t h = connect_only();
    ASSERT_EQ(io_setup(h), 0);
    for (const DirectoryCase& c : cases) {
        std::string dir = c.directory, prefix = c.prefix;
        EXPECT_EQ(io_setDirectory(h, dir.data(), prefix.data()),
                  on_server() ? c.on_server : c.on_sqlite)
            << "'" << c.directory << "', '" << c.prefix << "'";
        EXPECT_EQ(dir, c.directory) << "the texts are left as they were";
    }
}

TEST_F(EngineApiSqliteTest, RelativeDirectoryUsesTheCurrentDirectoryWithoutDataRoot) {
    std::string cwd = std::filesystem::current_path();
    unsetenv("ZELIO_DATA_ROOT");
    ASSERT_EQ(chdir(root().c_str()), 0);
    int16_t h = connect_only();
    ASSERT_EQ(io_setup(h), 0);
    char dir[] = "data", prefix[] = "std";
    EXPECT_EQ(io_setDirectory(h, dir, prefix), 0);
    ASSERT_EQ(chdir("/"), 0);
    EXPECT_EQ(io_setDirectory(h, dir, prefix), ZELIO_NO_DATABASE);
    ASSERT_EQ(chdir(cwd.c_str()), 0);
}

TEST_P(EngineApiTest, GetDirectoryReportsTheSelectionAsGiven) {
    std::filesystem::create_directories(root() + "/deep/er");
    ASSERT_EQ(run({zelio_tool(), "create", "deep/er", "abc"}).status, 0);
    int16_t h = connect_only();
    ASSERT_EQ(io_setup(h), 0);
    char dir[151];
    char prefix[5];
    int16_t length = -1;

    std::memset(dir, '#', sizeof dir);
    std::memset(prefix, '#', sizeof prefix);
    EXPECT_EQ(io_getDirectory(h, dir, &length, prefix), 0);
    EXPECT_EQ(length, 0) << "nothing selected yet";
    EXPECT_EQ(prefix[0], '\0');

    char d1[] = "deep\\er    ", p1[] = "abc ";
    ASSERT_EQ(io_setDirectory(h, d1, p1), 0);
    std::memset(dir, '#', sizeof dir);
    std::memset(prefix, '#', sizeof prefix);
    EXPECT_EQ(io_getDirectory(h, dir, &length, prefix), 0);
    EXPECT_EQ(std::string(dir, length), "deep\\er");
    EXPECT_EQ(dir[length], '#') << "nothing written past the length";
    EXPECT_EQ(std::string(prefix, 4), std::string("abc\0", 4));
    EXPECT_EQ(prefix[4], '#') << "the prefix takes 4 bytes";

    // A failed selection and two empty texts both keep it.
    char bad[] = "C:\\x", empty1[] = "", empty2[] = "";
    EXPECT_EQ(io_setDirectory(h, bad, p1), ZELIO_NO_DATABASE);
    EXPECT_EQ(io_setDirectory(h, empty1, empty2), 0);
    EXPECT_EQ(io_getDirectory(h, dir, &length, prefix), 0);
    EXPECT_EQ(std::string(dir, length), "deep\\er");
    Block b("CODE", 0, h);
    EXPECT_EQ(io_open(b.data(), text_), 0) << "deep/er abc is still selected";
}

TEST_P(EngineApiTest, GetDirectoryReportsADirectoryOfTheFullBufferSize) {
    std::string name(150, 'd');
    std::filesystem::create_directories(root() + "/" + name);
    ASSERT_EQ(run({zelio_tool(), "create", name, "std"}).status, 0);
    int16_t h = connect_only();
    ASSERT_EQ(io_setup(h), 0);
    std::string prefix = "std";
    ASSERT_EQ(io_setDirectory(h, name.data(), prefix.data()), 0);
    char dir[160];
    std::memset(dir, '#', sizeof dir);
    char p[4];
    int16_t length = 0;
    EXPECT_EQ(io_getDirectory(h, dir, &length, p), 0);
    EXPECT_EQ(length, 150);
    EXPECT_EQ(std::string(dir, 150), name);
    EXPECT_EQ(dir[150], '#');
}

// --- io_open, io_open_exclusive, io_close ---------------------------------------------------

TEST_P(EngineApiTest, OpenFindsFilesByCodeAndSubtype) {
    load("PL_1", {"ONE       of sub-type one"});
    load("PL_2", {"TWO       of sub-type two"});
    int16_t h = connect_std();
    const struct {
        const char* code;
        int16_t subtype;
        int16_t result;
    } cases[] = {
        {"CODE", 0, 0},
        {"MATR", 0, 0},
        {"PL", 0, 0},
        {"PL", 1, 0},
        {"PL", 2, 0},
        {"PL", 3, ZELIO_FILE_NOT_FOUND},
        {"ZZZZ", 0, ZELIO_FILE_NOT_FOUND},
        {"CODE", 1, ZELIO_FILE_NOT_FOUND},
        {"", 0, ZELIO_BAD_ARGUMENT},
    };
    for (const auto& c : cases) {
        Block b(c.code, c.subtype, h);
        EXPECT_EQ(io_open(b.data(), text_), c.result) << c.code << "/" << c.subtype;
    }
    Block pl1("PL", 1, h);
    ASSERT_EQ(io_open(pl1.data(), text_), 0);
    pl1.set_record("ONE");
    EXPECT_EQ(io_read(pl1.data(), 0, 0), 0);
    EXPECT_EQ(pl1.trimmed_record(), "ONE       of sub-type one");
    Block pl2("PL", 2, h);
    ASSERT_EQ(io_open(pl2.data(), text_), 0);
    pl2.set_record("ONE");
    EXPECT_EQ(io_read(pl2.data(), 0, 0), ZELIO_NOT_FOUND);
}

TEST_P(EngineApiTest, OpenAnswers46WhenTheTableIsMissing) {
    drop_table("DEPT");
    int16_t h = connect_std();
    Block b("DEPT", 0, h);
    EXPECT_EQ(io_open(b.data(), text_), ZELIO_FILE_NOT_FOUND);
}

TEST_P(EngineApiTest, OpenWithoutSelectionOrDatabaseAnswers94) {
    int16_t h = connect_only();
    ASSERT_EQ(io_setup(h), 0);
    Block b("CODE", 0, h);
    EXPECT_EQ(io_open(b.data(), text_), ZELIO_NO_DATABASE);
    char dir[] = "data", prefix[] = "std";
    ASSERT_EQ(io_setDirectory(h, dir, prefix), 0);
    remove_database();
    EXPECT_EQ(io_open(b.data(), text_), ZELIO_NO_DATABASE);
}

TEST_F(EngineApiSqliteTest, OpenOfAFileThatIsNoEngineDatabaseAnswers94) {
    { std::ofstream(root() + "/data/bad.sqlite") << "not a database at all, just some text"; }
    int16_t h = connect_only();
    ASSERT_EQ(io_setup(h), 0);
    char dir[] = "data", prefix[] = "bad";
    ASSERT_EQ(io_setDirectory(h, dir, prefix), 0);
    Block b("CODE", 0, h);
    EXPECT_EQ(io_open(b.data(), text_), ZELIO_NO_DATABASE);
}

// Keys typed into the sqlite3 shell without a cast are texts or numbers, which no read or walk by
// bytes finds: a new database will not take them.
TEST_F(EngineApiSqliteTest, ANewDatabaseTakesOnlyBlobKeys) {
    for (const char* key : {"'SHAND      '", "12345678901", "1.5"}) {
        SCOPED_TRACE(key);
        const RunResult r = run({sqlite3_shell(), db_path(),
                                 std::string("INSERT INTO CODE(key, record) VALUES (") + key +
                                     ", CAST('SHAND      by hand' AS BLOB))"});
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.err.find("CHECK constraint failed"), std::string::npos) << r.err;
    }
    EXPECT_EQ(sql("SELECT count(*) FROM CODE WHERE typeof(key) <> 'blob'"),
              std::vector<std::string>{"0"});
    const RunResult cast = run({sqlite3_shell(), db_path(),
                                "INSERT INTO CODE(key, record) VALUES (CAST('SHAND      ' AS "
                                "BLOB), CAST('SHAND      by hand' AS BLOB))"});
    EXPECT_EQ(cast.status, 0) << cast.err;
}

// A database made before keys were checked may hold such rows; the walk would pass over them and
// the file would count as done. Opening such a file fails instead, and only such a file.
TEST_F(EngineApiSqliteTest, AFileOfAnOlderDatabaseWithATextOrNumberKeyIsNotOpened) {
    const struct {
        const char* what;
        const char* key;  // an SQL literal
        int16_t expected;
    } cases[] = {
        {"text key", "'SHAND      '", ZELIO_BAD_KEY_TYPE},
        {"integer key", "12345678901", ZELIO_BAD_KEY_TYPE},
        {"real key", "1.5", ZELIO_BAD_KEY_TYPE},
        {"blob key", "CAST('SHAND      ' AS BLOB)", ZELIO_OK},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sql("DROP TABLE CODE");
        sql("CREATE TABLE CODE(key BLOB NOT NULL UNIQUE, record BLOB NOT NULL)");
        load("CODE", {"SAAA       first", "XZZ        last"});
        sql(std::string("INSERT INTO CODE(key, record) VALUES (") + c.key +
            ", CAST('SHAND      by hand' AS BLOB))");
        int16_t h = connect_std();
        Block b("CODE", 0, h);
        EXPECT_EQ(io_open(b.data(), text_), c.expected);
        if (c.expected == ZELIO_OK) {
            b.set_record("");
            ASSERT_EQ(io_start(b.data(), 0, 0, ZELIO_START_NOT_BELOW), 0);
            std::vector<std::string> keys;
            while (io_next(b.data(), 0) == 0) keys.push_back(b.trimmed_record());
            EXPECT_EQ(keys, (std::vector<std::string>{"SAAA       first", "SHAND      by hand",
                                                      "XZZ        last"}));
        }
        // The other files of the database stay usable.
        Block uid("UID", 0, h);
        EXPECT_EQ(io_open(uid.data(), text_), ZELIO_OK);
        io_disconnect(0, h);
    }
}

TEST_P(EngineApiTest, TheConnectionHoldingAFileExclusivelyMayOpenItAgain) {
    int16_t h = connect_std();
    int16_t other = connect_std();
    Block matr("MATR", 0, h);
    ASSERT_EQ(io_open_exclusive(matr.data(), text_), 0);
    EXPECT_EQ(io_open(matr.data(), text_), 0) << "the same block, plain";
    Block second("MATR", 0, h);
    EXPECT_EQ(io_open(second.data(), text_), 0) << "another block of the same connection";
    EXPECT_EQ(io_open_exclusive(second.data(), text_), 0);

    Block theirs("MATR", 0, other);
    EXPECT_EQ(io_open(theirs.data(), text_), ZELIO_HELD_EXCLUSIVE);
    EXPECT_EQ(io_close(matr.data()), 0);
    EXPECT_EQ(io_close(second.data()), 0);
    EXPECT_EQ(io_close(second.data()), 0);
    EXPECT_EQ(io_open(theirs.data(), text_), ZELIO_HELD_EXCLUSIVE) << "one open is left";
    EXPECT_EQ(io_close(matr.data()), 0);
    EXPECT_EQ(io_close(matr.data()), ZELIO_BAD_ARGUMENT) << "no open is left";
    EXPECT_EQ(io_open(theirs.data(), text_), 0);
}

TEST_P(EngineApiTest, APlainHolderMayRaiseItsHoldWhenAlone) {
    int16_t h = connect_std();
    int16_t other = connect_std();
    Block mine("MATR", 0, h), theirs("MATR", 0, other);
    ASSERT_EQ(io_open(mine.data(), text_), 0);
    ASSERT_EQ(io_open(theirs.data(), text_), 0);
    EXPECT_EQ(io_open_exclusive(mine.data(), text_), ZELIO_IN_USE);
    ASSERT_EQ(io_close(theirs.data()), 0);
    EXPECT_EQ(io_open_exclusive(mine.data(), text_), 0);
    EXPECT_EQ(io_open(theirs.data(), text_), ZELIO_HELD_EXCLUSIVE);
}

TEST_P(EngineApiTest, OpenPastThePerConnectionLimitAnswers4) {
    int16_t h = connect_std();
    std::vector<std::unique_ptr<Block>> blocks;
    int16_t result = 0;
    while (result == 0 && blocks.size() < 10000) {
        blocks.push_back(std::make_unique<Block>("CODE", 0, h));
        result = io_open(blocks.back()->data(), text_);
    }
    EXPECT_EQ(result, ZELIO_NO_ROOM);
    EXPECT_GE(blocks.size(), 200u) << "a generous limit";
    ASSERT_EQ(io_close(blocks.front()->data()), 0);
    EXPECT_EQ(io_open(blocks.back()->data(), text_), 0) << "room again after a close";
}

// --- blocks that name no open file -----------------------------------------------------------

TEST_P(EngineApiTest, GarbageInTheEngineMembersAnswers97) {
    int16_t h = connect_std();
    int16_t other = connect_std();
    const struct {
        const char* what;
        void (*spoil)(Block&, int16_t other);
    } cases[] = {
        {"open id", [](Block& b, int16_t) { b.put32(ZELIO_OFF_ENGINE_LONG, 0x7a5a5a5a); }},
        {"negative id", [](Block& b, int16_t) { b.put32(ZELIO_OFF_ENGINE_LONG, -1); }},
        {"check value",
         [](Block& b, int16_t) {
             b.put16(ZELIO_OFF_ENGINE_WORD2,
                     static_cast<int16_t>(b.get16(ZELIO_OFF_ENGINE_WORD2) ^ 0x155));
         }},
        {"file code", [](Block& b, int16_t) { b.set_code("CONF"); }},
        {"sub-type", [](Block& b, int16_t) { b.set_subtype(2); }},
        {"connection", [](Block& b, int16_t o) { b.set_connection(o); }},
        {"all engine bytes",
         [](Block& b, int16_t) {
             for (int i = ZELIO_OFF_ENGINE_LONG; i < ZELIO_OFF_CONNECTION; ++i) b.data()[i] = 0xA5;
             b.put16(ZELIO_OFF_ENGINE_WORD2, -23456);
         }},
    };
    for (const auto& c : cases) {
        Block b("CODE", 0, h);
        ASSERT_EQ(io_open(b.data(), text_), 0);
        ASSERT_EQ(io_start(b.data(), 0, 0, ZELIO_START_NOT_BELOW), 0);
        Block spoiled = b;
        c.spoil(spoiled, other);
        EXPECT_EQ(io_read(spoiled.data(), 0, 0), ZELIO_BAD_ARGUMENT) << c.what;
        EXPECT_EQ(io_start(spoiled.data(), 0, 0, ZELIO_START_NOT_BELOW), ZELIO_BAD_ARGUMENT)
            << c.what;
        EXPECT_EQ(io_next(spoiled.data(), 1), ZELIO_BAD_ARGUMENT) << c.what;
        EXPECT_EQ(io_rewrite(spoiled.data()), ZELIO_BAD_ARGUMENT) << c.what;
        EXPECT_EQ(io_unlock(spoiled.data()), ZELIO_BAD_ARGUMENT) << c.what;
        EXPECT_EQ(io_endstart(spoiled.data()), ZELIO_BAD_ARGUMENT) << c.what;
        EXPECT_EQ(io_close(spoiled.data()), ZELIO_BAD_ARGUMENT) << c.what;
        EXPECT_EQ(io_next(b.data(), 0), 0) << c.what << ": the real open is untouched";
        EXPECT_EQ(io_close(b.data()), 0);
    }
    Block never_opened("CODE", 0, h);
    EXPECT_EQ(io_next(never_opened.data(), 0), ZELIO_BAD_ARGUMENT);
    EXPECT_EQ(io_read(nullptr, 0, 0), ZELIO_BAD_ARGUMENT);
    EXPECT_EQ(io_open(nullptr, text_), ZELIO_BAD_ARGUMENT);
}

// --- io_read -------------------------------------------------------------------------------

TEST_P(EngineApiTest, ReadFindsTheRecordByTheKeyAtTheStartOfTheBuffer) {
    auto b = open_code();
    b->set_record("SABC");  // blank-padded to the key length 11
    ASSERT_EQ(io_read(b->data(), 0, 0), 0);
    EXPECT_EQ(b->record(), pad("SABC       second retention code", ZELIO_RECORD_SIZE));

    b->set_record(pad("SABD", 11) + "whatever follows the key is ignored");
    ASSERT_EQ(io_read(b->data(), 0, 0), 0);
    EXPECT_EQ(b->trimmed_record(), "SABD       third");
}

TEST_P(EngineApiTest, ReadOfAMissingKeyAnswers23AndLeavesTheBuffer) {
    auto b = open_code();
    const std::string asked = pad("SABX", 11) + "left alone";
    for (std::string key : {"SABX", "SAB", "sabc"}) {
        b->set_record(key == "SABX" ? asked : key);
        std::string before = b->record();
        EXPECT_EQ(io_read(b->data(), 0, 0), ZELIO_NOT_FOUND) << key;
        EXPECT_EQ(b->record(), before);
    }
}

TEST_P(EngineApiTest, AShortRecordLeavesNothingOfALongOneInTheBuffer) {
    load("CODE", {"LONG       " + std::string(1500, 'L'), "SHORT      s"});
    auto b = open_code();
    b->set_record("LONG");
    ASSERT_EQ(io_read(b->data(), 0, 0), 0);
    b->set_record("SHORT");
    ASSERT_EQ(io_read(b->data(), 0, 0), 0);
    EXPECT_EQ(b->record(), pad("SHORT      s", ZELIO_RECORD_SIZE));
    b->set_record("LONG");
    ASSERT_EQ(io_start(b->data(), 0, 0, ZELIO_START_NOT_BELOW), 0);
    ASSERT_EQ(io_next(b->data(), 0), 0);
    ASSERT_EQ(io_next(b->data(), 0), 0);
    EXPECT_EQ(b->record(), pad("SAAA       first", ZELIO_RECORD_SIZE));
}

TEST_P(EngineApiTest, ARecordTooLongForTheBufferIsAStorageErrorNotATruncation) {
    insert_record("CODE", "SZZZ       ", "SZZZ       " + std::string(1999, ' ') + "x");
    auto b = open_code();
    b->set_record("SZZZ");
    std::string before = b->record();
    EXPECT_EQ(io_read(b->data(), 0, 0), ZELIO_IO_ERROR);
    EXPECT_EQ(b->record(), before);
    b->set_record("SZ");
    ASSERT_EQ(io_start(b->data(), 0, 0, ZELIO_START_NOT_BELOW), 0);
    EXPECT_EQ(io_next(b->data(), 0), ZELIO_IO_ERROR);
    EXPECT_EQ(io_next(b->data(), 1), ZELIO_IO_ERROR);
    EXPECT_EQ(io_rewrite(b->data()), ZELIO_NO_CURRENT);
}

// --- io_start, io_next, io_endstart ----------------------------------------------------------

std::vector<std::string> walk_keys(Block& b, int16_t lock, int16_t* last = nullptr) {
    std::vector<std::string> keys;
    int16_t r;
    while ((r = io_next(b.data(), lock)) == 0) {
        keys.push_back(b.record().substr(0, 11));
        if (lock) io_unlock(b.data());
    }
    if (last) *last = r;
    return keys;
}

TEST_P(EngineApiTest, AWalkFromAPartialKeyRunsInAscendingKeyOrderToTheEnd) {
    auto b = open_code();
    const struct {
        std::string from;
        std::vector<std::string> expected;
    } cases[] = {
        {"", {"SAAA", "SABC", "SABD", "SB", "XZZ"}},
        {"SAB", {"SABC", "SABD", "SB", "XZZ"}},
        {"SABC", {"SABC", "SABD", "SB", "XZZ"}},  // not below: the key itself comes first
        {"SABCA", {"SABD", "SB", "XZZ"}},
        {"Y", {}},
    };
    for (const auto& c : cases) {
        for (int16_t lock : {0, 1}) {
            b->set_record(c.from);
            ASSERT_EQ(io_start(b->data(), 0, 0, ZELIO_START_NOT_BELOW), 0);
            int16_t last = 0;
            std::vector<std::string> keys = walk_keys(*b, lock, &last);
            std::vector<std::string> expected;
            for (const std::string& k : c.expected) expected.push_back(pad(k, 11));
            EXPECT_EQ(keys, expected) << "from '" << c.from << "' lock " << lock;
            EXPECT_EQ(last, ZELIO_END_OF_FILE);
            EXPECT_EQ(io_next(b->data(), lock), ZELIO_END_OF_FILE) << "and stays there";
            EXPECT_EQ(io_endstart(b->data()), 0);
        }
    }
}

TEST_P(EngineApiTest, KeysAreOrderedByTheirBytes) {
    std::string high =
        "\xC4"
        "BC";  // Windows-1252 bytes above 127 sort after ASCII
    load("CODE", {"aLOWER     x",
                  "\xC3\x84"
                  "BC        y"});
    auto b = open_code();
    b->set_record("");
    ASSERT_EQ(io_start(b->data(), 0, 0, ZELIO_START_NOT_BELOW), 0);
    std::vector<std::string> keys = walk_keys(*b, 0);
    ASSERT_EQ(keys.size(), 7u);
    EXPECT_EQ(keys[5], pad("aLOWER", 11));
    EXPECT_EQ(keys[6], pad(high, 11));
}

TEST_P(EngineApiTest, NextWithoutAWalkOrWithABadLockIsRefused) {
    auto b = open_code();
    EXPECT_EQ(io_next(b->data(), 0), ZELIO_NO_CURRENT);
    ASSERT_EQ(io_start(b->data(), 0, 0, ZELIO_START_NOT_BELOW), 0);
    EXPECT_EQ(io_next(b->data(), 2), ZELIO_BAD_ARGUMENT);
    EXPECT_EQ(io_start(b->data(), 0, 0, 1024), ZELIO_BAD_ARGUMENT);
    ASSERT_EQ(io_endstart(b->data()), 0);
    EXPECT_EQ(io_next(b->data(), 0), ZELIO_NO_CURRENT) << "the walk has ended";
}

TEST_P(EngineApiTest, RecordsAddedBehindTheWalkAreFound) {
    auto b = open_code();
    b->set_record("");
    ASSERT_EQ(io_start(b->data(), 0, 0, ZELIO_START_NOT_BELOW), 0);
    ASSERT_EQ(io_next(b->data(), 0), 0);
    load("CODE", {"SAAB       added behind the first"});
    ASSERT_EQ(io_next(b->data(), 0), 0);
    EXPECT_EQ(b->trimmed_record(), "SAAB       added behind the first");
}

// --- io_rewrite, io_unlock -------------------------------------------------------------------

TEST_P(EngineApiTest, RewriteReplacesTheFetchedRecordAndCommitsIt) {
    auto b = open_code();
    b->set_record("SAB");
    ASSERT_EQ(io_start(b->data(), 0, 0, ZELIO_START_NOT_BELOW), 0);
    ASSERT_EQ(io_next(b->data(), 1), 0);
    b->set_record("SABC       rewritten   ");
    ASSERT_EQ(io_rewrite(b->data()), 0);
    EXPECT_EQ(stored_record("CODE", "SABC       "), "SABC       rewritten")
        << "stored without its trailing blanks, visible to another connection at once";
    EXPECT_EQ(io_unlock(b->data()), 0) << "after a rewrite, as the program does";

    ASSERT_EQ(io_next(b->data(), 0), 0);
    EXPECT_EQ(b->trimmed_record(), "SABD       third") << "the walk goes on";
    b->set_record("SABD       changed after a plain fetch");
    EXPECT_EQ(io_rewrite(b->data()), 0);

    b->set_record("SAAA");
    ASSERT_EQ(io_read(b->data(), 0, 0), 0);
    b->set_record("SAAA");  // a rewrite to blanks after the key
    EXPECT_EQ(io_rewrite(b->data()), 0);
    EXPECT_EQ(stored_record("CODE", "SAAA       "), "SAAA");
}

TEST_P(EngineApiTest, RewriteWithAChangedKeyIsRefusedAndChangesNothing) {
    auto b = open_code();
    b->set_record("SABC");
    ASSERT_EQ(io_start(b->data(), 0, 0, ZELIO_START_NOT_BELOW), 0);
    ASSERT_EQ(io_next(b->data(), 1), 0);
    for (std::string changed : {"SABD       x", "SABC      Xx", "sabc       x"}) {
        b->set_record(changed);
        EXPECT_EQ(io_rewrite(b->data()), ZELIO_BAD_ARGUMENT) << changed;
    }
    EXPECT_EQ(
        stored_records("CODE"),
        (std::vector<std::string>{"SAAA       first", "SABC       second retention code",
                                  "SABD       third", "SB         fourth", "XZZ        last"}));
}

TEST_P(EngineApiTest, RewriteAndUnlockWithoutAFetchAnswer43) {
    auto b = open_code();
    b->set_record("SABC       x");
    EXPECT_EQ(io_rewrite(b->data()), ZELIO_NO_CURRENT);
    EXPECT_EQ(io_unlock(b->data()), ZELIO_NO_CURRENT);
    b->set_record("NOPE");
    EXPECT_EQ(io_read(b->data(), 0, 0), ZELIO_NOT_FOUND);
    b->set_record("NOPE       x");
    EXPECT_EQ(io_rewrite(b->data()), ZELIO_NO_CURRENT) << "a failed read fetches nothing";
}

TEST_P(EngineApiTest, RewriteOfARecordDeletedMeanwhileAnswers23) {
    auto b = open_code();
    b->set_record("SB");
    ASSERT_EQ(io_read(b->data(), 0, 0), 0);
    delete_record("CODE", "SB         ");
    EXPECT_EQ(io_rewrite(b->data()), ZELIO_NOT_FOUND);
    EXPECT_EQ(stored_record("CODE", "SB         "), std::nullopt);
}

TEST_P(EngineApiTest, EveryByteAndEmbeddedNulsSurviveARewriteAndARead) {
    std::string record = pad("BYTES", 11);
    for (int c = 1; c <= 255; ++c) record += static_cast<char>(c);
    record += std::string("\0\0nul\0", 6);
    record += "end";
    load("CODE", {"BYTES      old"});
    auto b = open_code();
    b->set_record("BYTES");
    ASSERT_EQ(io_read(b->data(), 0, 0), 0);
    b->set_record(record);
    ASSERT_EQ(io_rewrite(b->data()), 0);

    b->set_record("SAAA");
    ASSERT_EQ(io_read(b->data(), 0, 0), 0);
    b->set_record("BYTES");
    ASSERT_EQ(io_read(b->data(), 0, 0), 0);
    EXPECT_EQ(b->record(), pad(record, ZELIO_RECORD_SIZE));
    b->set_record("BYTES");
    ASSERT_EQ(io_start(b->data(), 0, 0, ZELIO_START_NOT_BELOW), 0);
    ASSERT_EQ(io_next(b->data(), 1), 0);
    EXPECT_EQ(b->record(), pad(record, ZELIO_RECORD_SIZE));
    EXPECT_EQ(stored_record("CODE", "BYTES      "), record);
}

TEST_P(EngineApiTest, AKeyWithBytesBelowBlankIsReadAndRewrittenWhole) {
    std::string key = std::string("K\0\x01\x1f", 4) + std::string(7, ' ');
    insert_record("CODE", key, key + "old");
    auto b = open_code();
    b->set_record(key);
    ASSERT_EQ(io_read(b->data(), 0, 0), 0);
    EXPECT_EQ(b->trimmed_record(), key + "old");
    b->set_record(key + "new");
    ASSERT_EQ(io_rewrite(b->data()), 0);
    EXPECT_EQ(stored_record("CODE", key), key + "new");
}

// --- io_db_type, clock -----------------------------------------------------------------------

TEST_F(EngineApiSqliteTest, DbTypeIsSqliteWithoutAnyConnection) {
    EXPECT_EQ(io_db_type(), 0);
}

}  // namespace
}  // namespace engine_test
