// The shared record-lock table and the lock file: many processes taking and releasing locks on
// the same records, holders that die or stop at any moment, a table with no free slot, a lock
// file shared by users who do not own it, and a lock file deleted under a holder; and threads of
// one process doing the same, each on its own connection (the ThreadSanitizer build runs these).
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine_fixture.h"
#include "tests/support/test_hooks.h"

namespace engine_test {
namespace {

const std::vector<std::string> kKeys = {"S000", "S001", "S002", "S003",
                                        "S004", "S005", "S006", "S007"};

class EngineLockTableTest : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        std::vector<std::string> lines;
        for (const std::string& k : kKeys) lines.push_back(k + "       record " + k);
        load("CODE", lines);
    }
    void TearDown() override {
        EngineTest::TearDown();
        unsetenv("ZELIO_TEST_LOCK_SLOTS");
    }

    std::string lock_path() const { return db_path() + ".lock"; }

    // An open of CODE on `connection` with `key` fetched with lock 1: the result of the fetch.
    int16_t lock(Block& block, const std::string& key) {
        block.set_record(key);
        int16_t r = io_start(block.data(), 0, 0, ZELIO_START_NOT_BELOW);
        return r != 0 ? r : io_next(block.data(), 1);
    }
    std::unique_ptr<Block> open_code(int16_t connection) {
        auto block = std::make_unique<Block>("CODE", 0, connection);
        char text[1] = {0};
        EXPECT_EQ(io_open(block->data(), text), 0);
        return block;
    }
    std::vector<std::string> locker(const std::vector<std::string>& keys) const {
        std::vector<std::string> argv = {engine_worker(), "lock", "data", "std", "CODE"};
        argv.insert(argv.end(), keys.begin(), keys.end());
        return argv;
    }
    // The lock file made and given its table by a connection that has gone again.
    void make_lock_file() {
        int16_t c = connect_std();
        auto block = open_code(c);
        EXPECT_EQ(lock(*block, "S000"), 0);
        io_disconnect(0, c);
        ASSERT_TRUE(std::filesystem::exists(lock_path()));
    }
    // Every key that this process can lock and unlock again, on a fresh connection.
    void expect_all_free() {
        int16_t c = connect_std();
        auto block = open_code(c);
        for (const std::string& k : kKeys) {
            EXPECT_EQ(lock(*block, k), 0) << k;
            EXPECT_EQ(io_unlock(block->data()), 0);
        }
        io_close(block->data());
    }
};

std::string words(const std::vector<std::string>& keys) {
    std::string s;
    for (const std::string& k : keys) s += " " + k;
    return s;
}

// Whether this process has the file at `path` mapped.
bool mapped(const std::string& path) {
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        if (line.size() >= path.size() &&
            line.compare(line.size() - path.size(), path.size(), path) == 0)
            return true;
    }
    return false;
}

char process_state(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    size_t paren = text.rfind(')');
    return paren == std::string::npos || paren + 2 >= text.size() ? '?' : text[paren + 2];
}

TEST_F(EngineLockTableTest, ManyProcessesNeverHoldOneRecordTogether) {
    std::string counters = root() + "/holders";
    {
        std::ofstream f(counters, std::ios::binary);
        f << std::string(8 * sizeof(int64_t), '\0');
    }
    std::vector<std::unique_ptr<Process>> workers;
    for (int i = 0; i < 4; ++i) {
        workers.push_back(std::make_unique<Process>(
            std::vector<std::string>{engine_worker(), "stress", "data", "std", "CODE", counters,
                                     "3000", std::to_string(17 + i)}));
    }
    long taken = 0, refused = 0;
    for (auto& w : workers) {
        std::istringstream line(w->read_line(120000));
        std::string done;
        long t = 0, r = 0;
        line >> done >> t >> r;
        EXPECT_EQ(done, "done");
        EXPECT_EQ(w->wait(), 0);
        taken += t;
        refused += r;
    }
    EXPECT_EQ(taken + refused, 4 * 3000);
    // The workers really met: some fetches found the record locked.
    EXPECT_GT(refused, 0);
    EXPECT_GT(taken, 0);
    expect_all_free();
}

// The connections of one process share its mapping of the table: threads that take and release
// locks on the same few records at once never hold one record together.
TEST_F(EngineLockTableTest, ThreadsOfOneProcessNeverHoldOneRecordTogether) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 400;
    std::vector<int16_t> connections;
    for (int i = 0; i < kThreads; ++i) connections.push_back(connect_std());
    std::atomic<int> holders[4] = {};
    std::atomic<long> taken{0}, refused{0}, together{0}, failed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            auto block = open_code(connections[t]);
            for (int round = 0; round < kRounds; ++round) {
                const int k = (round * 7 + t * 3) % 4;
                const int16_t r = lock(*block, kKeys[k]);
                if (r == ZELIO_LOCKED) {
                    ++refused;
                    continue;
                }
                if (r != 0) {
                    ++failed;
                    continue;
                }
                ++taken;
                if (holders[k].fetch_add(1) != 0) ++together;
                std::this_thread::yield();
                holders[k].fetch_sub(1);
                if (io_unlock(block->data()) != 0) ++failed;
            }
            io_close(block->data());
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(together.load(), 0);
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(taken + refused, kThreads * kRounds);
    EXPECT_GT(taken.load(), 0);
    for (int16_t c : connections) io_disconnect(0, c);
    expect_all_free();
}

TEST_F(EngineLockTableTest, TheLocksOfAKilledHolderAreFreeAtOnce) {
    const std::vector<std::string> held = {"S001", "S004", "S006"};
    Process holder(locker(held));
    ASSERT_EQ(holder.read_line(), "locked" + words(held));
    int16_t c = connect_std();
    auto block = open_code(c);
    for (const std::string& k : held) EXPECT_EQ(lock(*block, k), ZELIO_LOCKED) << k;
    holder.kill_hard();
    EXPECT_EQ(holder.wait(), 128 + SIGKILL);
    io_close(block->data());
    expect_all_free();
}

TEST_F(EngineLockTableTest, AHolderStoppedWhileTakingALockHoldsItUntilItDies) {
    SKIP_WITHOUT_TEST_HOOK("ZELIO_TEST_STOP_AFTER_CLAIM");
    setenv("ZELIO_TEST_STOP_AFTER_CLAIM", "1", 1);
    Process holder(locker({"S003"}));
    unsetenv("ZELIO_TEST_STOP_AFTER_CLAIM");
    for (int i = 0; i < 2000 && process_state(holder.pid()) != 'T'; ++i) usleep(10000);
    ASSERT_EQ(process_state(holder.pid()), 'T');
    int16_t c = connect_std();
    auto block = open_code(c);
    // Its claim is in the table: while it lives, the record is its own.
    EXPECT_EQ(lock(*block, "S003"), ZELIO_LOCKED);
    EXPECT_EQ(lock(*block, "S002"), 0);
    holder.kill_hard();
    holder.wait();
    EXPECT_EQ(lock(*block, "S003"), 0);
    io_close(block->data());
}

TEST_F(EngineLockTableTest, ATableWithNoFreeSlotFallsBackWithoutFalseOrMissedConflicts) {
    SKIP_WITHOUT_TEST_HOOK("ZELIO_TEST_LOCK_SLOTS");
    setenv("ZELIO_TEST_LOCK_SLOTS", "2", 1);  // made so by the first open of the database
    const std::vector<std::string> first_four(kKeys.begin(), kKeys.begin() + 4);
    int16_t mine = connect_std();
    std::vector<std::unique_ptr<Block>> blocks;
    for (const std::string& k : first_four) {
        blocks.push_back(open_code(mine));
        EXPECT_EQ(lock(*blocks.back(), k), 0) << k;
    }
    // Two of the four are in the table, two in the fallback: all four are refused to others,
    // another connection of this process and another process alike.
    int16_t other = connect_std();
    auto theirs = open_code(other);
    for (const std::string& k : first_four) {
        EXPECT_EQ(lock(*theirs, k), ZELIO_LOCKED) << k;
        RunResult r = run(locker({k}));
        EXPECT_EQ(r.out, "failed next 90\n") << k;
    }
    // Both ways round: the others take the free records, and mine is then refused.
    EXPECT_EQ(lock(*theirs, "S005"), 0);
    auto fifth = open_code(mine);
    EXPECT_EQ(lock(*fifth, "S005"), ZELIO_LOCKED);
    ASSERT_EQ(io_unlock(theirs->data()), 0);
    EXPECT_EQ(lock(*fifth, "S005"), 0);
    for (auto& b : blocks) EXPECT_EQ(io_unlock(b->data()), 0);
    EXPECT_EQ(io_unlock(fifth->data()), 0);
    for (const std::string& k : first_four) {
        EXPECT_EQ(lock(*theirs, k), 0) << k;
        EXPECT_EQ(io_unlock(theirs->data()), 0);
    }
}

TEST_F(EngineLockTableTest, ALockFileMadeByRootServesEveryUserOfTheDatabase) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run a worker as nobody";
    ASSERT_EQ(chmod(root().c_str(), 0755), 0);
    ASSERT_EQ(chmod((root() + "/data").c_str(), 0777), 0);
    ASSERT_EQ(chmod(db_path().c_str(), 0664), 0);
    ASSERT_EQ(chown(db_path().c_str(), 0, 65534), 0);
    int16_t c = connect_std();
    auto block = open_code(c);  // made here, by root
    struct stat st;
    ASSERT_EQ(stat(lock_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0664u);
    EXPECT_EQ(st.st_gid, 65534u);
    EXPECT_EQ(lock(*block, "S001"), 0);

    std::vector<std::string> argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                     "--clear-groups"};
    for (const std::string& a : locker({"S002"})) argv.push_back(a);
    Process nobody(argv);
    EXPECT_EQ(nobody.read_line(), "locked S002");
    EXPECT_EQ(lock(*block, "S002"), ZELIO_LOCKED);
    argv.back() = "S001";
    RunResult r = run(argv);
    EXPECT_EQ(r.out, "failed next 90\n");
}

TEST_F(EngineLockTableTest, ALockFileThatCannotBeOpenedIsNamedInTheTrace) {
    ASSERT_EQ(TRACE_Init(), 0);
    std::filesystem::create_directory(lock_path());
    int16_t c = connect_std();
    Block block("CODE", 0, c);
    char text[1] = {0};
    EXPECT_EQ(io_open(block.data(), text), ZELIO_IO_ERROR);
    EXPECT_NE(
        trace_text().find(" L0 lock file " + lock_path() + " cannot be opened: Is a directory"),
        std::string::npos)
        << trace_text();
}

TEST_F(EngineLockTableTest, DeletingTheLockFileUnderAHolderLetsNobodyInBesideIt) {
    ASSERT_EQ(TRACE_Init(), 0);
    // A run that shuts others out with an exclusive open, and one holding a record lock.
    Process fix({zelio_tool(), "hold", "data", "std", "MATR", "--exclusive"});
    ASSERT_EQ(fix.read_line(), "holding MATR");
    Process holder(locker({"S004"}));
    ASSERT_EQ(holder.read_line(), "locked S004");
    ASSERT_EQ(unlink(lock_path().c_str()), 0);

    int16_t c = connect_std();
    Block matr("MATR", 0, c);
    Block code("CODE", 0, c);
    char text[1] = {0};
    EXPECT_EQ(io_open_exclusive(matr.data(), text), ZELIO_IO_ERROR);
    EXPECT_EQ(io_open(code.data(), text), ZELIO_IO_ERROR);
    EXPECT_EQ(run(locker({"S004"})).out, "failed open 59\n");
    EXPECT_NE(trace_text().find(" L0 lock file " + lock_path() +
                                " was deleted or replaced while the database is in use"),
              std::string::npos)
        << trace_text();

    // Once they have gone, the database is free again, with a new lock file.
    fix.kill_hard();
    holder.kill_hard();
    fix.wait();
    holder.wait();
    EXPECT_EQ(io_open_exclusive(matr.data(), text), 0);
    EXPECT_EQ(io_open(code.data(), text), 0);
    EXPECT_EQ(lock(code, "S004"), 0);
}

TEST_F(EngineLockTableTest, AConnectionJoinsTheTableOnlyWithItsFirstRecordLock) {
    int16_t c = connect_std();
    auto block = open_code(c);
    // An open and a read, as the database list makes of every database: the lock file is made
    // and checked, but the table is neither mapped nor written.
    block->set_record("S002");
    ASSERT_EQ(io_read(block->data(), 0, 0), 0);
    EXPECT_FALSE(mapped(lock_path()));
    ASSERT_EQ(lock(*block, "S002"), 0);
    EXPECT_TRUE(mapped(lock_path()));
    RunResult r = run(locker({"S002"}));
    EXPECT_EQ(r.out, "failed next 90\n");
    ASSERT_EQ(io_unlock(block->data()), 0);
    io_close(block->data());
    EXPECT_FALSE(mapped(lock_path()));
}

TEST_F(EngineLockTableTest, ALockFileReplacedBeforeTheFirstRecordLockIsFollowed) {
    // Opened while nobody works in the database, then the lock file goes and another process
    // makes a new one and locks in it: this connection's first lock must meet that one.
    int16_t c = connect_std();
    auto block = open_code(c);
    ASSERT_EQ(unlink(lock_path().c_str()), 0);
    Process holder(locker({"S004"}));
    ASSERT_EQ(holder.read_line(), "locked S004");
    EXPECT_EQ(lock(*block, "S004"), ZELIO_LOCKED);
    EXPECT_EQ(lock(*block, "S003"), 0);
    RunResult r = run(locker({"S003"}));
    EXPECT_EQ(r.out, "failed next 90\n");
    holder.kill_hard();
    holder.wait();
    EXPECT_EQ(lock(*block, "S004"), 0);
    io_close(block->data());
}

// A lock taken by a process outside the engine through a description of its own: a read lock,
// which anyone who may read the file can take.
class ForeignLock {
  public:
    ForeignLock(const std::string& path, off_t start, off_t length) {
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        struct flock lock = {};
        lock.l_type = F_RDLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = start;
        lock.l_len = length;
        taken_ = fd_ >= 0 && fcntl(fd_, F_OFD_SETLK, &lock) == 0;
    }
    ~ForeignLock() {
        if (fd_ >= 0) close(fd_);
    }
    bool taken() const { return taken_; }

  private:
    int fd_ = -1;
    bool taken_ = false;
};

// A call that would wait forever ends the test process instead of the whole suite's time.
struct Deadline {
    explicit Deadline(unsigned seconds) { alarm(seconds); }
    ~Deadline() { alarm(0); }
};

TEST_F(EngineLockTableTest, AForeignReadLockOnAnyLockedByteGivesAnErrorNamingTheFileNeverAWait) {
    constexpr off_t kInit = (off_t{1} << 40) - 1, kOwners = off_t{1} << 40;
    constexpr off_t kPresence = (off_t{1} << 62) - 1, kHolds = off_t{1} << 62;
    enum class Step { kRecordLock, kOpenBesideAHolder, kExclusiveOpen };
    struct Case {
        const char* what;
        bool on_lock_file;
        off_t start, length;
        Step step;
        int16_t expected;
        const char* trace;  // what the trace line says after the file's name
    };
    const Case cases[] = {
        {"init byte, first record lock", true, kInit, 1, Step::kRecordLock, ZELIO_IO_ERROR,
         " is locked by another process"},
        {"init byte, an open beside a holder", true, kInit, 1, Step::kOpenBesideAHolder,
         ZELIO_IO_ERROR, " is locked by another process"},
        {"every owner byte", true, kOwners, 1023, Step::kRecordLock, ZELIO_NO_ROOM,
         " has no room for another connection"},
        {"presence byte", false, kPresence, 1, Step::kRecordLock, ZELIO_IO_ERROR,
         " was deleted or replaced while the database is in use; wait until every user has left "
         "the database (or a process outside this engine holds a lock on byte 2^62-1 of the "
         "database file)"},
        {"file holds", false, kHolds, 0, Step::kExclusiveOpen, ZELIO_IN_USE, nullptr},
    };
    ASSERT_EQ(TRACE_Init(), 0);
    make_lock_file();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<Process> holder;
        if (c.step == Step::kOpenBesideAHolder) {
            holder = std::make_unique<Process>(locker({"S006"}));
            ASSERT_EQ(holder->read_line(), "locked S006");
        }
        // The lock file exists from the fixture's load on: lock what the engine locks.
        ForeignLock foreign(c.on_lock_file ? lock_path() : db_path(), c.start, c.length);
        ASSERT_TRUE(foreign.taken());
        size_t trace_before = trace_text().size();
        int16_t r;
        {
            Deadline deadline(30);
            int16_t connection = connect_std();
            Block block("CODE", 0, connection);
            char text[1] = {0};
            if (c.step == Step::kExclusiveOpen) {
                r = io_open_exclusive(block.data(), text);
            } else {
                r = io_open(block.data(), text);
                if (r == 0) r = lock(block, "S001");
            }
            io_disconnect(0, connection);
        }
        EXPECT_EQ(r, c.expected);
        if (c.trace != nullptr) {
            std::string named = (c.on_lock_file || c.start == kPresence ? lock_path() : db_path());
            EXPECT_NE(trace_text().find(named + std::string(c.trace), trace_before),
                      std::string::npos)
                << trace_text().substr(trace_before);
        }
        if (holder) {
            holder->kill_hard();
            holder->wait();
        }
    }
    expect_all_free();
}

TEST_F(EngineLockTableTest, ALinkInPlaceOfTheLockFileIsNeitherFollowedNorLoopedOn) {
    ASSERT_EQ(TRACE_Init(), 0);
    const std::string elsewhere = root() + "/etc";
    std::filesystem::create_directory(elsewhere);
    { std::ofstream(elsewhere + "/empty"); }
    struct Case {
        const char* what;
        std::string target;
    } cases[] = {
        {"dangling", elsewhere + "/nowhere"},
        {"to an empty file", elsewhere + "/empty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(lock_path());
        std::filesystem::create_symlink(c.target, lock_path());
        int16_t r;
        {
            Deadline deadline(30);
            int16_t connection = connect_std();
            Block block("CODE", 0, connection);
            char text[1] = {0};
            r = io_open(block.data(), text);
            io_disconnect(0, connection);
        }
        EXPECT_EQ(r, ZELIO_IO_ERROR);
        EXPECT_NE(trace_text().find(" L0 lock file " + lock_path() + " is a symbolic link"),
                  std::string::npos)
            << trace_text();
        EXPECT_TRUE(std::filesystem::is_symlink(lock_path()));
    }
    EXPECT_FALSE(std::filesystem::exists(elsewhere + "/nowhere"));
    EXPECT_EQ(std::filesystem::file_size(elsewhere + "/empty"), 0u);
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(root() + "/data"))
        left.push_back(e.path().filename().string());
    for (const std::string& name : left)
        EXPECT_EQ(name.find(".lock."), std::string::npos) << "a temporary left: " << name;
    // Once the link is gone, the lock file is made again.
    std::filesystem::remove(lock_path());
    expect_all_free();
}

TEST_F(EngineLockTableTest, AHeaderClaimingMoreSlotsThanTheEngineMakesIsRefusedUnmapped) {
    ASSERT_EQ(TRACE_Init(), 0);
    std::filesystem::remove(lock_path());
    {
        // The header of a table of 2^24 slots, in a sparse file long enough to hold them.
        int fd = ::open(lock_path().c_str(), O_RDWR | O_CREAT | O_EXCL, 0644);
        ASSERT_GE(fd, 0);
        unsigned char header[32] = {};
        const uint64_t magic = 0x4b434c4f494c455aULL;
        const uint32_t fields[4] = {1, 1023, uint32_t{1} << 24, 8};
        std::memcpy(header, &magic, 8);
        std::memcpy(header + 8, fields, sizeof fields);
        ASSERT_EQ(pwrite(fd, header, sizeof header, 0), static_cast<ssize_t>(sizeof header));
        ASSERT_EQ(ftruncate(fd, off_t{1} << 31), 0);
        close(fd);
    }
    int16_t connection = connect_std();
    Block block("CODE", 0, connection);
    char text[1] = {0};
    EXPECT_EQ(io_open(block.data(), text), ZELIO_IO_ERROR);
    EXPECT_FALSE(mapped(lock_path()));
    EXPECT_NE(trace_text().find(" L0 lock file " + lock_path() +
                                " has a format this engine does not know"),
              std::string::npos)
        << trace_text();
    struct stat st;
    ASSERT_EQ(stat(lock_path().c_str(), &st), 0);
    EXPECT_LT(st.st_blocks * 512, 1 << 20) << "nothing written into it";
}

TEST_F(EngineLockTableTest, ALockFileCutUnderAHolderStopsItsLocksAndLetsNobodyTakeTheirRecords) {
    ASSERT_EQ(TRACE_Init(), 0);
    make_lock_file();
    Process holder({engine_worker(), "station", "data", "std", "CODE"});
    holder.write("lock S001\n");
    ASSERT_EQ(holder.read_line().substr(0, 6), "0 S001");
    ASSERT_EQ(truncate(lock_path().c_str(), 0), 0);

    // A newcomer must not make a new table under the holder and take its record.
    int16_t c = connect_std();
    Block block("CODE", 0, c);
    char text[1] = {0};
    EXPECT_EQ(io_open(block.data(), text), ZELIO_IO_ERROR);
    EXPECT_NE(trace_text().find(" L0 lock file " + lock_path() +
                                " was emptied while the database is in use"),
              std::string::npos)
        << trace_text();
    io_disconnect(0, c);

    // The holder's next lock meets the cut table: an error, not a SIGBUS.
    holder.write("unlock\n");
    EXPECT_EQ(holder.read_line(), "0");
    holder.write("lock S002\n");
    EXPECT_EQ(holder.read_line().substr(0, 3), "59 ");
    holder.write("lock S003\n");
    EXPECT_EQ(holder.read_line().substr(0, 3), "59 ");
    holder.kill_hard();
    EXPECT_NE(holder.wait(), 128 + SIGBUS);

    // With the holder gone, the file is given a table again.
    expect_all_free();
}

// The database on a file system with less room left than its lock file needs (a tmpfs of its
// own): the table cannot get its blocks. The first record lock must answer 59 naming the file,
// not end the process with the SIGBUS of a write to a page the file system cannot back.
TEST_F(EngineLockTableTest, ALockFileOnAFullFileSystemIsAnErrorNotASigbus) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
    const std::string small = root() + "/small";
    std::filesystem::create_directory(small);
    uintmax_t bytes = 0;
    for (const char* suffix : {"", "-wal"}) {
        if (std::filesystem::exists(db_path() + suffix))
            bytes += std::filesystem::file_size(db_path() + suffix);
    }
    // The database, its -wal and -shm, and 128 KiB more: far from the 580 KiB of the table.
    const std::string options = "size=" + std::to_string(bytes + 256 * 1024) + ",mode=0777";
    if (mount("tmpfs", small.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs: " << strerror(errno);
    struct Unmount {
        std::string path;
        ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
    } unmount{small};
    for (const char* suffix : {"", "-wal"}) {
        if (std::filesystem::exists(db_path() + suffix))
            std::filesystem::copy_file(db_path() + suffix, small + "/std.sqlite" + suffix);
    }
    RunResult r = run({engine_worker(), "lock", "small", "std", "CODE", "S001"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "failed next 59\n");

    ASSERT_EQ(TRACE_Init(), 0);
    int16_t c = connect_only();
    ASSERT_EQ(io_setup(c), 0);
    char dir[] = "small", prefix[] = "std";
    ASSERT_EQ(io_setDirectory(c, dir, prefix), 0);
    auto block = open_code(c);
    EXPECT_EQ(lock(*block, "S001"), ZELIO_IO_ERROR);
    EXPECT_NE(trace_text().find(" L0 lock file " + small + "/std.sqlite.lock cannot be "),
              std::string::npos)
        << trace_text();
    io_disconnect(0, c);
}

}  // namespace
}  // namespace engine_test
