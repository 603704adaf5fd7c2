// The batch fix under faults from outside, as a child process against real databases: killed at
// random moments, a database file removed while the run goes on, DB records naming hostile
// directories. In every case each record is whole in its old or its fixed form, and nothing
// outside the databases named is touched.
#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <random>
#include <thread>

#include "tests/cli/batch_fixture.h"
#include "tests/support/test_database.h"
#include "tests/support/test_hooks.h"

namespace corvel::test {
namespace {

using ::testing::HasSubstr;
using namespace std::chrono_literals;

const std::vector<std::string> kListed = {"STANDARD", "ARCHIVE", "LEGAL"};

std::vector<std::string> sorted_by_key(std::vector<std::string> records) {
    std::sort(records.begin(), records.end(), [](const std::string& a, const std::string& b) {
        return a.substr(0, 11) < b.substr(0, 11);
    });
    return records;
}

std::string sql_value(const std::filesystem::path& file, const std::string& statement) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* stmt = nullptr;
    std::string value = "(error)";
    if (sqlite3_prepare_v2(db, statement.c_str(), -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW)
        value = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return value;
}

class BatchFaultTest : public BatchTest {
  protected:
    std::filesystem::path file_of(const BatchDatabase& db) const {
        return installation_.data_root() / db.directory / (db.prefix + ".sqlite");
    }

    // Every CODE record of every database is as loaded or as the fix leaves it, and every file
    // passes SQLite's integrity check. Returns how many records are in their fixed form.
    int expect_whole() const {
        int fixed = 0;
        for (const BatchDatabase& db : databases_) {
            EXPECT_EQ(sql_value(file_of(db), "PRAGMA integrity_check"), "ok") << db.name;
            const std::vector<std::string> loaded = sorted_by_key(db.codes);
            const std::vector<std::string> stored = stored_codes(db);
            EXPECT_EQ(stored.size(), loaded.size()) << db.name;
            for (std::size_t i = 0; i < std::min(stored.size(), loaded.size()); ++i) {
                if (stored[i] == loaded[i]) continue;
                EXPECT_EQ(stored[i], fixed_record(loaded[i])) << db.name << " record " << i;
                ++fixed;
            }
        }
        return fixed;
    }

    // The CODE records and the history of CODE rewrites of a database file, for
    // expect_consistent_after_kill.
    StoredState state_of(const BatchDatabase& db) const {
        StoredState state;
        state.codes = stored_codes(db);
        sqlite3* handle = nullptr;
        sqlite3_open_v2(file_of(db).c_str(), &handle, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt* stmt = nullptr;
        // A database that has seen no rewrite yet may have no history tables.
        if (sqlite3_prepare_v2(handle,
                               "SELECT key, record_after FROM zelio_history_rewrites "
                               "WHERE code = 'CODE' ORDER BY id",
                               -1, &stmt, nullptr) == SQLITE_OK) {
            while (sqlite3_step(stmt) == SQLITE_ROW) {
                auto bytes = [&](int column) {
                    return std::string(
                        static_cast<const char*>(sqlite3_column_blob(stmt, column)),
                        static_cast<std::size_t>(sqlite3_column_bytes(stmt, column)));
                };
                std::string after = bytes(1);
                after.resize(1536, ' ');
                state.history.emplace_back(bytes(0), after);
            }
        }
        sqlite3_finalize(stmt);
        sqlite3_close(handle);
        return state;
    }

    std::map<std::string, std::vector<std::string>> all_codes() const {
        std::map<std::string, std::vector<std::string>> codes;
        for (const BatchDatabase& db : databases_) codes[db.name] = stored_codes(db);
        return codes;
    }

    // Adds a DB record to the standard database as stored bytes, so that any directory text can
    // be given, also bytes that Windows-1252 leaves undefined.
    void add_db_record(const std::string& name, const std::string& directory,
                       const std::string& prefix) {
        const std::string record = db_record(name, directory, prefix);
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(installation_.database_file("data", "std").c_str(), &db), SQLITE_OK);
        sqlite3_stmt* insert = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db, "INSERT INTO DB VALUES(?, ?)", -1, &insert, nullptr),
                  SQLITE_OK);
        std::string stored = record;
        stored.erase(stored.find_last_not_of(' ') + 1);
        sqlite3_bind_blob(insert, 1, record.data(), 10, SQLITE_TRANSIENT);
        sqlite3_bind_blob(insert, 2, stored.data(), static_cast<int>(stored.size()),
                          SQLITE_TRANSIENT);
        EXPECT_EQ(sqlite3_step(insert), SQLITE_DONE) << sqlite3_errmsg(db);
        sqlite3_finalize(insert);
        sqlite3_close(db);
    }
};

// Twenty SIGKILLs at random points of `--all` runs, each run starting from what the one before
// left; then a run to the end, whose result must be byte for byte that of a run never killed
// (made on a copy of the databases taken before the first kill). After each kill, every line of
// the killed run's log names a rewrite in the database, and the history holds every rewrite in
// the database, also those whose lines the kill cut off.
TEST_F(BatchFaultTest, AnAllRunKilledTwentyTimesAtRandomPointsEndsAsAnUninterruptedRun) {
    const std::filesystem::path untouched = installation_.root() / "untouched";
    std::filesystem::copy(installation_.data_root(), untouched,
                          std::filesystem::copy_options::recursive);

    std::random_device device;
    const unsigned seed = device();
    std::mt19937 random(seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    int total_codes = 0;
    for (const std::string& name : kListed)
        total_codes += static_cast<int>(
            std::count_if(database(name).codes.begin(), database(name).codes.end(), qualifies));

    int kills = 0;
    int attempts = 0;
    for (; kills < 20 && attempts < 200; ++attempts) {
        std::filesystem::remove(log_path());
        BackgroundBatch run({"--user", "ADMIN", "--password-stdin", "--all", "--log", log_path()},
                            environment());
        // Kill once the log shows a random number of codes rewritten, a little later still.
        const int wanted = std::uniform_int_distribution<int>(0, total_codes - 1)(random);
        while (run.running() && codes_logged(log_path()) < wanted)
            std::this_thread::sleep_for(200us);
        std::this_thread::sleep_for(
            std::chrono::microseconds(std::uniform_int_distribution<int>(0, 2000)(random)));
        run.kill_hard();
        if (run.wait() == 128 + SIGKILL) ++kills;
        expect_whole();
        expect_consistent_after_kill(databases_, log_path(),
                                     [this](const BatchDatabase& db) { return state_of(db); });
        if (HasFailure()) return;
    }
    EXPECT_EQ(kills, 20) << "the runs ended before they could be killed";
    std::cout << "killed " << kills << " of " << attempts << " runs; " << expect_whole()
              << " records in their fixed form by then\n";

    const ProcessResult finish =
        batch({"--user", "ADMIN", "--password-stdin", "--all", "--log", log_path()});
    ASSERT_EQ(finish.exit_code, 0) << finish.err;
    const auto after_kills = all_codes();

    const ProcessResult control =
        batch({"--user", "ADMIN", "--password-stdin", "--all", "--log", log_path("control.log")},
              "demo\n", {{"ZELIO_DATA_ROOT", untouched.string()}});
    ASSERT_EQ(control.exit_code, 0) << control.err;
    for (const BatchDatabase& db : databases_) {
        EXPECT_EQ(after_kills.at(db.name),
                  stored_records(untouched / db.directory, db.prefix, "CODE"))
            << db.name;
    }
    EXPECT_EQ(expect_whole(), total_codes);
}

// LEGAL's file goes away while STANDARD is being fixed: its turn finds no database, the run
// says so and ends with 1, and the other databases are fixed in full.
TEST_F(BatchFaultTest, ADatabaseFileRemovedMidRunIsReportedAndTheOthersAreFixed) {
    const BatchDatabase& legal = database("LEGAL");
    BackgroundBatch run({"--user", "ADMIN", "--password-stdin", "--all", "--log", log_path()},
                        environment());
    while (run.running() && codes_logged(log_path()) < 1) std::this_thread::sleep_for(100us);
    for (const char* suffix : {"", "-wal", "-shm"})
        std::filesystem::remove(file_of(legal).string() + suffix);
    EXPECT_EQ(run.wait(), 1);

    const std::string log = read_file(log_path());
    EXPECT_THAT(log, HasSubstr("\tFix of STANDARD completed at "));
    EXPECT_THAT(log, HasSubstr("\tFix of ARCHIVE completed at "));
    EXPECT_THAT(log, HasSubstr("\tCould not select the LEGAL Database: error 94\r\n"
                               "\tFix of LEGAL not completed at "));
    EXPECT_FALSE(std::filesystem::exists(file_of(legal))) << "no empty database made in its place";
    for (const char* name : {"STANDARD", "ARCHIVE"}) {
        const BatchDatabase& db = database(name);
        const std::vector<std::string> loaded = sorted_by_key(db.codes);
        std::vector<std::string> expected;
        for (const std::string& r : loaded) expected.push_back(qualifies(r) ? fixed_record(r) : r);
        EXPECT_EQ(stored_codes(db), expected) << name;
    }
}

// DB records whose directory climbs out of the data root, is absolute, names a drive or is 46
// bytes of 0x80 to 0xFF: none names a database, so none is listed or fixed, a --database naming
// one is refused before anything changes, and no file appears anywhere.
TEST_F(BatchFaultTest, HostileDatabaseDirectoriesAreNeitherListedNorTouched) {
    std::string high;
    for (int i = 0; i < 46; ++i) high += static_cast<char>(0x80 + i * 127 / 45);
    struct Hostile {
        std::string name, directory, prefix;
    };
    const std::vector<Hostile> hostile = {
        {"UP", "..", "std"},
        {"UPUP", "../../../../../../tmp", "std"},
        {"ABSOLUTE", "/etc", "pas"},
        {"ROOT", "/", "x"},
        {"DRIVE", "C:\\x", "std"},
        {"DRIVE2", "c:", "std"},
        {"HIGH", high, "\xff\x80\xfe"},
    };
    for (const Hostile& h : hostile) add_db_record(h.name, h.directory, h.prefix);
    if (HasFailure()) return;

    auto files_under = [](const std::filesystem::path& dir) {
        std::vector<std::string> files;
        for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
            files.push_back(e.path().string());
        std::sort(files.begin(), files.end());
        return files;
    };
    const auto before_bytes = database_bytes();
    const ProcessResult list = batch({"--user", "ADMIN", "--password-stdin", "--list"});
    EXPECT_EQ(list.exit_code, 0) << list.err;
    EXPECT_EQ(list.out, "STANDARD\nARCHIVE\nLEGAL\n");
    // What a run makes anyway (the engine's lock files, the value store) is there from now on.
    const auto before_root = files_under(installation_.root());

    for (const Hostile& h : hostile) {
        const ProcessResult one = batch(
            {"--user", "ADMIN", "--password-stdin", "--database", h.name, "--log", log_path()});
        EXPECT_EQ(one.exit_code, 2) << h.name << ": " << one.err;
    }
    EXPECT_EQ(database_bytes(), before_bytes);
    EXPECT_EQ(files_under(installation_.root()), before_root);

    const ProcessResult all =
        batch({"--user", "ADMIN", "--password-stdin", "--all", "--log", log_path()});
    EXPECT_EQ(all.exit_code, 0) << all.err;
    EXPECT_EQ(codes_in_log(read_file(log_path())).order, kListed);
    EXPECT_FALSE(std::filesystem::exists(installation_.data_root().parent_path() / "std.sqlite"));
    EXPECT_FALSE(std::filesystem::exists("/etc/pas.sqlite"));
    EXPECT_FALSE(std::filesystem::exists("/x.sqlite"));
    EXPECT_FALSE(std::filesystem::exists("/tmp/std.sqlite"));
}

// The state letter of a running process ('T' when stopped), '?' when it cannot be read.
char process_state(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t paren = text.rfind(')');
    return paren == std::string::npos || paren + 2 >= text.size() ? '?' : text[paren + 2];
}

// The lock file of the database being fixed is cut to nothing while the fix holds a record lock
// in it (the engine's test hook stops the run after each record lock it claims). The fix must
// not die of the SIGBUS that the next access to the mapped table raises: it reports the error,
// the database is not fixed, the other databases are, and the run ends with 1.
TEST_F(BatchFaultTest, ALockFileCutDuringAFixStopsThatDatabaseCleanly) {
    SKIP_WITHOUT_TEST_HOOK("ZELIO_TEST_STOP_AFTER_CLAIM");
    const BatchDatabase& standard = database("STANDARD");
    const std::string lock_file = file_of(standard).string() + ".lock";
    BackgroundBatch run({"--user", "ADMIN", "--password-stdin", "--all", "--log", log_path()},
                        environment({{"ZELIO_TEST_STOP_AFTER_CLAIM", "1"}}));
    bool cut = false;
    int stops = 0;
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (run.running() && std::chrono::steady_clock::now() < deadline) {
        if (process_state(run.pid()) != 'T') {
            std::this_thread::sleep_for(100us);
            continue;
        }
        // A few records into STANDARD's walk, its first rewrites still in their group.
        if (!cut && ++stops >= 5) {
            ASSERT_EQ(truncate(lock_file.c_str(), 0), 0);
            cut = true;
        }
        kill(run.pid(), SIGCONT);
    }
    ASSERT_TRUE(cut) << "the fix ended before its first CODE record";
    EXPECT_EQ(run.wait(), 1);

    const std::string log = read_file(log_path());
    EXPECT_THAT(log, HasSubstr("\tCould not read the CODE file of STANDARD after retention code "));
    EXPECT_THAT(log, HasSubstr(": error 59\r\n\tFix of STANDARD not completed at "));
    EXPECT_THAT(log, HasSubstr("\tFix of ARCHIVE completed at "));
    EXPECT_THAT(log, HasSubstr("\tFix of LEGAL completed at "));
    expect_whole();
}

// Someone who may write the data directories puts links where the engine's files are: ARCHIVE's
// lock file a dangling link into a directory that stands for /etc, LEGAL's database file a link
// to a file there. The list, run by root here, ends at once, names both as left out, and makes
// nothing at the links' targets.
TEST_F(BatchFaultTest, LinksInPlaceOfADatabaseOrItsLockFileAreLeftOutOfTheListAndNotFollowed) {
    namespace fs = std::filesystem;
    const fs::path etc = installation_.root() / "etc";
    fs::create_directory(etc);
    { std::ofstream(etc / "passwd") << "root:x:0:0:root:/root:/bin/bash\n"; }
    const fs::path legal = file_of(database("LEGAL"));
    for (const char* suffix : {"", "-wal", "-shm", ".lock"}) fs::remove(legal.string() + suffix);
    fs::create_symlink(etc / "passwd", legal);
    const fs::path archive_lock = file_of(database("ARCHIVE")).string() + ".lock";
    fs::remove(archive_lock);
    fs::create_symlink(etc / "shadow", archive_lock);

    const ProcessResult list = batch({"--user", "ADMIN", "--password-stdin", "--list"});
    EXPECT_EQ(list.exit_code, 0) << list.err;
    EXPECT_EQ(list.out, "STANDARD\n");
    EXPECT_THAT(list.err, HasSubstr("corvelmender: ARCHIVE is not listed: its CONF file cannot be "
                                    "opened (engine error 59)\n"));
    EXPECT_THAT(list.err, HasSubstr("corvelmender: LEGAL is not listed: its directory and prefix "
                                    "cannot be selected (engine error 94)\n"));
    std::vector<std::string> made;
    for (const auto& e : fs::directory_iterator(etc)) made.push_back(e.path().filename().string());
    EXPECT_EQ(made, std::vector<std::string>{"passwd"});
    EXPECT_EQ(read_file((etc / "passwd").string()), "root:x:0:0:root:/root:/bin/bash\n");
}

}  // namespace
}  // namespace corvel::test
