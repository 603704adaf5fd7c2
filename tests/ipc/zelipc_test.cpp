// libzelipc32.so through its C entry points, and the zelipc tool as a child process. Every test
// has a runtime directory of its own (in /dev/shm, memory as the store demands), so no test
// touches the store of the user running them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "zelipc32.h"

namespace fs = std::filesystem;

namespace {

int16_t write_value(const std::string& key, const std::string& value) {
    return ipc_write(key.c_str(), value.data(), static_cast<int16_t>(value.size()));
}

// The stored value, read with a buffer of exactly its length.
std::string read_value(const std::string& key) {
    const int16_t length = ipc_read(key.c_str(), nullptr, 0);
    if (length < 0) return "<error " + std::to_string(length) + ">";
    std::string value(static_cast<std::size_t>(length), '\0');
    EXPECT_EQ(ipc_read(key.c_str(), value.data(), length), length);
    return value;
}

std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

bool on_memory_file_system(const fs::path& path) {
    struct statfs st {};
    return ::statfs(path.c_str(), &st) == 0 &&
           (st.f_type == TMPFS_MAGIC || st.f_type == RAMFS_MAGIC);
}

// A directory on persistent disk for the store to refuse: the working directory (ctest runs the
// tests in the build tree) or /var/tmp; empty when both are in memory.
fs::path disk_directory() {
    for (const fs::path& candidate : {fs::current_path(), fs::path("/var/tmp")}) {
        if (!on_memory_file_system(candidate) && ::access(candidate.c_str(), W_OK) == 0) {
            return candidate;
        }
    }
    return {};
}

mode_t mode_of(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

class StoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/dev/shm/zelipc-test-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        runtime_ = pattern;
        if (const char* old = std::getenv("XDG_RUNTIME_DIR")) saved_runtime_ = old;
        ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
        store_ = runtime_ / "zelipc";
    }
    void TearDown() override {
        if (saved_runtime_) {
            ::setenv("XDG_RUNTIME_DIR", saved_runtime_->c_str(), 1);
        } else {
            ::unsetenv("XDG_RUNTIME_DIR");
        }
        std::error_code ignored;
        fs::permissions(store_, fs::perms::owner_all, fs::perm_options::replace, ignored);
        fs::remove_all(runtime_, ignored);
    }

    fs::path runtime_;
    fs::path store_;
    std::optional<std::string> saved_runtime_;
};

TEST_F(StoreTest, ValuesComeBackWithTheirLengths) {
    std::string every_byte;
    for (int b = 0; b < 256; ++b) every_byte.push_back(static_cast<char>(b));
    const std::vector<std::string> values = {
        "",
        "STANDARD",
        std::string(10, '\0'),  // a database name that nobody filled
        every_byte,
        std::string(ZELIPC_MAX_VALUE, 'x'),
    };
    for (std::size_t i = 0; i < values.size(); ++i) {
        SCOPED_TRACE(i);
        const std::string key = "KEY" + std::to_string(i);
        ASSERT_EQ(write_value(key, values[i]), ZELIPC_OK);
        EXPECT_EQ(ipc_read(key.c_str(), nullptr, 0), static_cast<int16_t>(values[i].size()));
        EXPECT_EQ(read_value(key), values[i]);
    }
}

TEST_F(StoreTest, ReadCopiesAtMostTheBufferSize) {
    ASSERT_EQ(write_value("K", "ABCDEFGH"), ZELIPC_OK);
    struct Case {
        int16_t size;
        std::string expected;  // the 12-byte buffer afterwards, '#' where nothing was written
    };
    const Case cases[] = {
        {0, "############"},
        {3, "ABC#########"},
        {8, "ABCDEFGH####"},                    // exactly the value: no room for a NUL
        {9, std::string("ABCDEFGH\0###", 12)},  // one more: a NUL follows
        {12, std::string("ABCDEFGH\0###", 12)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        std::string buffer(12, '#');
        EXPECT_EQ(ipc_read("K", buffer.data(), c.size), 8);
        EXPECT_EQ(buffer, c.expected);
    }
}

TEST_F(StoreTest, AnAbsentKeyIsNotFoundAndReadingMakesNoDirectory) {
    EXPECT_EQ(ipc_read("USER_ID", nullptr, 0), ZELIPC_NOT_FOUND);
    EXPECT_FALSE(fs::exists(store_));
    ASSERT_EQ(write_value("USER_ID", "ADMIN"), ZELIPC_OK);
    char buffer[8] = "unset";
    EXPECT_EQ(ipc_read("USER_PASSWORD", buffer, sizeof buffer), ZELIPC_NOT_FOUND);
    EXPECT_STREQ(buffer, "unset");
}

TEST_F(StoreTest, AWriteReplacesTheWholeValueAndLeavesNoTemporaryFile) {
    ASSERT_EQ(write_value("DATABASEDIR", "/srv/dorvask/a/long/directory"), ZELIPC_OK);
    std::ofstream(store_ / ".tmp-99999-0") << "SECRET, left by a writer that was killed";
    ASSERT_EQ(write_value("DATABASEDIR", "d"), ZELIPC_OK);
    ASSERT_EQ(write_value("DB_PREFIX", "std"), ZELIPC_OK);
    EXPECT_EQ(read_value("DATABASEDIR"), "d");
    EXPECT_EQ(names_in(store_), (std::set<std::string>{"DATABASEDIR", "DB_PREFIX"}));
}

// A writer in another process replaces the value over and over; every read must see one whole
// value or the other, never a cut or mixed one.
TEST_F(StoreTest, ReadersNeverSeeAHalfWrittenValue) {
    const std::string a(20000, 'a');
    const std::string b(300, 'b');
    ASSERT_EQ(write_value("K", a), ZELIPC_OK);
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        int failed = 0;
        for (int i = 0; i < 1500; ++i) failed += write_value("K", i % 2 ? a : b) != ZELIPC_OK;
        ::_exit(failed == 0 ? 0 : 1);
    }
    std::string buffer(a.size(), '\0');
    int reads = 0;
    int torn = 0;
    int status = 0;
    while (::waitpid(writer, &status, WNOHANG) == 0) {
        const int16_t n = ipc_read("K", buffer.data(), static_cast<int16_t>(buffer.size()));
        const std::string_view seen(buffer.data(), n > 0 ? static_cast<std::size_t>(n) : 0);
        if (!(n == static_cast<int16_t>(a.size()) && seen == a) &&
            !(n == static_cast<int16_t>(b.size()) && seen == b)) {
            ++torn;
        }
        ++reads;
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the writer failed";
    EXPECT_GT(reads, 0);
    EXPECT_EQ(torn, 0) << "of " << reads << " reads";
    EXPECT_EQ(names_in(store_), std::set<std::string>{"K"});
}

TEST_F(StoreTest, DirectoryIs0700AndFiles0600WhateverTheUmask) {
    for (mode_t mask : {0000, 0022, 0077, 0777}) {
        SCOPED_TRACE(mask);
        fs::remove_all(store_);
        const mode_t old = ::umask(mask);
        const int16_t first = write_value("USER_PASSWORD", "SECRET");
        const int16_t second = write_value("USER_PASSWORD", "OTHER");
        ::umask(old);
        ASSERT_EQ(first, ZELIPC_OK);
        ASSERT_EQ(second, ZELIPC_OK);
        EXPECT_EQ(mode_of(store_), 0700u);
        EXPECT_EQ(mode_of(store_ / "USER_PASSWORD"), 0600u);
    }
}

TEST_F(StoreTest, AnUnsafeDirectoryIsRefusedAndLeftAsItIs) {
    const fs::path elsewhere = runtime_ / "elsewhere";
    struct Case {
        const char* what;
        std::function<void()> make;
        bool needs_root;
    };
    const Case cases[] = {
        {"a symbolic link to a private directory",
         [&] {
             fs::create_directory(elsewhere);
             fs::permissions(elsewhere, fs::perms::owner_all, fs::perm_options::replace);
             fs::create_directory_symlink(elsewhere, store_);
         },
         false},
        {"a directory of mode 0755",
         [&] {
             ::mkdir(store_.c_str(), 0755);
             ::chmod(store_.c_str(), 0755);
         },
         false},
        {"a directory of mode 0500", [&] { ::mkdir(store_.c_str(), 0500); }, false},
        {"a regular file", [&] { std::ofstream(store_) << "x"; }, false},
        {"a directory owned by another user",
         [&] {
             ::mkdir(store_.c_str(), 0700);
             ASSERT_EQ(::chown(store_.c_str(), 65534, 65534), 0);
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needs_root && ::geteuid() != 0) continue;
        std::error_code ignored;
        fs::remove_all(elsewhere, ignored);
        fs::permissions(store_, fs::perms::owner_all,
                        fs::perm_options::replace | fs::perm_options::nofollow, ignored);
        fs::remove_all(store_, ignored);
        c.make();
        const mode_t before = mode_of(store_);

        EXPECT_EQ(write_value("USER_PASSWORD", "SECRET"), ZELIPC_UNSAFE_DIRECTORY);
        char buffer[8];
        EXPECT_EQ(ipc_read("USER_PASSWORD", buffer, sizeof buffer), ZELIPC_UNSAFE_DIRECTORY);
        EXPECT_EQ(mode_of(store_), before) << "the store repaired a directory it did not make";
        if (fs::is_directory(elsewhere)) {
            EXPECT_TRUE(fs::is_empty(elsewhere)) << "the link was followed";
        }
        if (fs::is_directory(fs::symlink_status(store_))) {
            fs::permissions(store_, fs::perms::owner_all, fs::perm_options::replace);
            EXPECT_TRUE(fs::is_empty(store_));
        }
    }
}

TEST_F(StoreTest, KeysThatCouldNameAnotherPathAreRefused) {
    const std::string bad_keys[] = {
        "",
        "a/b",
        "/etc/passwd",
        "..",
        "../escaped",
        "a..b",
        ".hidden",
        ".",
        "a\\b",
        "with blank",
        "tab\tkey",
        "del\x7f",
        "caf\xe9",
        std::string(ZELIPC_MAX_KEY + 1, 'k'),
    };
    for (const std::string& key : bad_keys) {
        SCOPED_TRACE(key);
        EXPECT_EQ(write_value(key, "x"), ZELIPC_BAD_KEY);
        EXPECT_EQ(ipc_read(key.c_str(), nullptr, 0), ZELIPC_BAD_KEY);
    }
    EXPECT_EQ(ipc_write(nullptr, "x", 1), ZELIPC_BAD_KEY);
    EXPECT_EQ(ipc_read(nullptr, nullptr, 0), ZELIPC_BAD_KEY);
    EXPECT_TRUE(fs::is_empty(runtime_)) << "a refused key left something behind";

    const std::string good_keys[] = {"DATABASEDIR", "a.b", "x-y_z~", "k",
                                     std::string(ZELIPC_MAX_KEY, 'k')};
    for (const std::string& key : good_keys) {
        SCOPED_TRACE(key);
        EXPECT_EQ(write_value(key, key), ZELIPC_OK);
        EXPECT_EQ(read_value(key), key);
    }
}

TEST_F(StoreTest, BadLengthsAndBuffersAreRefused) {
    EXPECT_EQ(ipc_write("K", nullptr, 3), ZELIPC_BAD_ARGUMENT);
    EXPECT_EQ(ipc_write("K", "x", -1), ZELIPC_BAD_ARGUMENT);
    EXPECT_EQ(ipc_read("K", nullptr, 0), ZELIPC_NOT_FOUND) << "a refused write stored something";
    EXPECT_EQ(ipc_write("K", nullptr, 0), ZELIPC_OK);
    EXPECT_EQ(ipc_read("K", nullptr, 0), 0);
    char buffer[4];
    EXPECT_EQ(ipc_read("K", buffer, -1), ZELIPC_BAD_ARGUMENT);
    EXPECT_EQ(ipc_read("K", nullptr, 5), ZELIPC_BAD_ARGUMENT);
}

// Only files that the store wrote are values; links, pipes and strangers' files are not
// followed, waited on or taken for one.
TEST_F(StoreTest, AFileTheStoreDidNotWriteIsNotAValue) {
    ASSERT_EQ(write_value("OWN", "mine"), ZELIPC_OK);
    std::ofstream(store_ / "PLAIN") << "plain text";
    fs::create_symlink(store_ / "OWN", store_ / "LINK");
    ASSERT_EQ(::mkfifo((store_ / "PIPE").c_str(), 0600), 0);
    for (const char* key : {"PLAIN", "LINK", "PIPE"}) {
        SCOPED_TRACE(key);
        char buffer[16];
        EXPECT_EQ(ipc_read(key, buffer, sizeof buffer), ZELIPC_BAD_ENTRY);
    }
    ASSERT_EQ(write_value("LINK", "replaced"), ZELIPC_OK);
    EXPECT_EQ(read_value("LINK"), "replaced");
    EXPECT_EQ(read_value("OWN"), "mine") << "the write went through the link";
}

struct ToolRun {
    int status = -1;
    std::string out;
    std::string err;
};

std::string drain(int fd) {
    std::string text;
    char chunk[4096];
    ssize_t n;
    while ((n = ::read(fd, chunk, sizeof chunk)) > 0)
        text.append(chunk, static_cast<std::size_t>(n));
    ::close(fd);
    return text;
}

std::string tool_path() {
    if (const char* bin = std::getenv("CORVEL_BIN_DIR")) return std::string(bin) + "/zelipc";
    return ZELIPC_TOOL;
}

// Runs zelipc with `args` in this process's environment.
ToolRun zelipc(const std::vector<std::string>& args) {
    ToolRun run;
    const std::string err_path = "/tmp/zelipc-test-err-" + std::to_string(::getpid());
    int out[2];
    if (::pipe(out) != 0) return run;
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(err, STDERR_FILENO);
        ::close(out[0]);
        std::vector<char*> argv;
        std::string path = tool_path();
        argv.push_back(path.data());
        std::vector<std::string> copies = args;
        for (std::string& a : copies) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(path.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    run.out = drain(out[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream err(err_path, std::ios::binary);
    run.err.assign(std::istreambuf_iterator<char>(err), {});
    fs::remove(err_path);
    return run;
}

using ToolTest = StoreTest;

TEST_F(ToolTest, ARuntimeDirectoryOnDiskIsRefusedAndGetsNoStore) {
    const fs::path disk = disk_directory();
    if (disk.empty()) GTEST_SKIP() << "no directory on persistent disk to try";
    char pattern[] = "zelipc-disk-XXXXXX";
    const fs::path runtime = disk / pattern;
    std::string name = runtime.string();
    ASSERT_NE(::mkdtemp(name.data()), nullptr);
    ::setenv("XDG_RUNTIME_DIR", name.c_str(), 1);

    EXPECT_EQ(write_value("USER_PASSWORD", "SECRET"), ZELIPC_UNSAFE_DIRECTORY);
    EXPECT_TRUE(fs::is_empty(name)) << "a directory was made on disk";

    // A store that an older version left there: not read, but it can be listed and cleared.
    const fs::path old_store = fs::path(name) / "zelipc";
    ASSERT_EQ(::mkdir(old_store.c_str(), 0700), 0);
    std::ofstream(old_store / "USER_PASSWORD") << "zelipc1 00000000000000000001\nSECRET";
    EXPECT_EQ(ipc_read("USER_PASSWORD", nullptr, 0), ZELIPC_UNSAFE_DIRECTORY);
    EXPECT_EQ(write_value("USER_PASSWORD", "OTHER"), ZELIPC_UNSAFE_DIRECTORY);
    EXPECT_EQ(zelipc({"list"}).out, "USER_PASSWORD\t6\n");
    EXPECT_EQ(zelipc({"clear"}).status, 0);
    EXPECT_TRUE(fs::is_empty(old_store));
    fs::remove_all(name);
}

// The fallback when XDG_RUNTIME_DIR is unusable, with a memory file system and then a disk
// directory mounted on /tmp in a mount namespace of a child's own (root only).
TEST(StoreLocation, WithoutAnAbsoluteRuntimeDirectoryTheStoreIsInTmpWhenTmpIsInMemory) {
    const fs::path disk = disk_directory();
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipe_fds[0]);
        auto say = [&](const std::string& text) {
            const ssize_t ignored = ::write(pipe_fds[1], text.data(), text.size());
            (void)ignored;
        };
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777") != 0) {
            say("skip");
            ::_exit(0);
        }
        const fs::path fallback = "/tmp/zelipc-" + std::to_string(::geteuid());
        for (const char* runtime : {static_cast<const char*>(nullptr), "", "relative/dir"}) {
            if (runtime) {
                ::setenv("XDG_RUNTIME_DIR", runtime, 1);
            } else {
                ::unsetenv("XDG_RUNTIME_DIR");
            }
            const int16_t rc = write_value("K", "v");
            say("tmpfs " + std::to_string(rc) + " " +
                std::to_string(fs::is_regular_file(fallback / "K")) + " " +
                std::to_string(mode_of(fallback)) + ";");
            fs::remove_all(fallback);
        }
        ::umount("/tmp");
        if (!disk.empty()) {
            char pattern[] = "zelipc-tmp-XXXXXX";
            std::string below = (disk / pattern).string();
            if (::mkdtemp(below.data()) == nullptr ||
                ::mount(below.c_str(), "/tmp", nullptr, MS_BIND, nullptr) != 0) {
                say("no bind");
                ::_exit(0);
            }
            ::chmod("/tmp", 01777);
            ::unsetenv("XDG_RUNTIME_DIR");
            const int16_t rc = write_value("K", "v");
            say("disk " + std::to_string(rc) + " " + std::to_string(fs::exists(fallback)) + ";");
            ::umount("/tmp");
            fs::remove_all(below);
        }
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    const std::string said = drain(pipe_fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (said == "skip") GTEST_SKIP() << "needs root to mount a file system on /tmp";
    const std::string accepted = "tmpfs 0 1 " + std::to_string(0700) + ";";
    std::string expected = accepted + accepted + accepted;
    if (!disk.empty()) expected += "disk " + std::to_string(ZELIPC_UNSAFE_DIRECTORY) + " 0;";
    EXPECT_EQ(said, expected);
}

TEST_F(ToolTest, GetPrintsTheStoredBytesAsTheyAre) {
    const std::string value("Caf\xe9\0\r\n", 7);
    ASSERT_EQ(write_value("DATABASENAME", value), ZELIPC_OK);
    const ToolRun found = zelipc({"get", "DATABASENAME"});
    EXPECT_EQ(found.status, 0) << found.err;
    EXPECT_EQ(found.out, value);

    const ToolRun absent = zelipc({"get", "USER_ID"});
    EXPECT_EQ(absent.status, 1);
    EXPECT_EQ(absent.out, "");
    EXPECT_NE(absent.err, "");
}

TEST_F(ToolTest, ListShowsKeysInTheOrderOfTheirLastWritesWithoutValues) {
    const std::pair<std::string, std::string> login[] = {
        {"DATABASEDIR", "/srv/dorvask/data"}, {"DB_PREFIX", "std"},
        {"DATABASENAME", "STANDARD"},         {"USER_ID", "ADMIN"},
        {"USER_PASSWORD", "SECRET"},
    };
    for (const auto& [key, value] : login) ASSERT_EQ(write_value(key, value), ZELIPC_OK);
    ToolRun run = zelipc({"list"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out,
              "DATABASEDIR\t17\nDB_PREFIX\t3\nDATABASENAME\t8\nUSER_ID\t5\nUSER_PASSWORD\t6\n");
    EXPECT_EQ(run.out.find("SECRET"), std::string::npos);

    // Rewritten keys move to the end, also when another process wrote them.
    ASSERT_EQ(write_value("DATABASEDIR", "/srv"), ZELIPC_OK);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) ::_exit(write_value("DB_PREFIX", "ab") == ZELIPC_OK ? 0 : 1);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    run = zelipc({"list"});
    EXPECT_EQ(run.out,
              "DATABASENAME\t8\nUSER_ID\t5\nUSER_PASSWORD\t6\nDATABASEDIR\t4\nDB_PREFIX\t2\n");
}

TEST_F(ToolTest, ClearRemovesEveryKey) {
    EXPECT_EQ(zelipc({"clear"}).status, 0) << "clearing a store that does not exist yet";
    for (const char* key : {"USER_ID", "USER_PASSWORD", "DB_PREFIX"}) {
        ASSERT_EQ(write_value(key, "v"), ZELIPC_OK);
    }
    std::ofstream(store_ / ".tmp-99999-0") << "left by a killed writer";
    const ToolRun run = zelipc({"clear"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(fs::is_empty(store_));
    EXPECT_EQ(ipc_read("USER_PASSWORD", nullptr, 0), ZELIPC_NOT_FOUND);
    EXPECT_EQ(zelipc({"list"}).out, "");
}

TEST_F(ToolTest, UsageErrorsExitWith2) {
    const ToolRun help = zelipc({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("order"), std::string::npos) << help.out;
    const std::vector<std::string> wrong[] = {
        {}, {"get"}, {"get", "a", "b"}, {"list", "x"}, {"frob"}};
    for (const auto& args : wrong) {
        const ToolRun run = zelipc(args);
        EXPECT_EQ(run.status, 2) << args.size();
        EXPECT_NE(run.err.find("usage"), std::string::npos);
    }
}

TEST_F(ToolTest, AnUnsafeDirectoryFailsEveryCommand) {
    ASSERT_EQ(write_value("USER_ID", "ADMIN"), ZELIPC_OK);
    fs::permissions(store_, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"get", "USER_ID"}, {"list"}, {"clear"}}) {
        SCOPED_TRACE(args[0]);
        const ToolRun run = zelipc(args);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
    }
    EXPECT_TRUE(fs::exists(store_ / "USER_ID")) << "clear worked in a refused directory";
}

}  // namespace
