// libpq in the engine's processes: loaded only by a process that uses the server storage, and
// where it cannot be loaded, a server that cannot be reached rather than a crash, with the trace
// naming the library and the loader's reason.
#include <dlfcn.h>
#include <stdlib.h>

#include <string>

#include "engine_fixture.h"
#include "tests/support/test_hooks.h"

namespace engine_test {
namespace {

class EngineLibpqTest : public StorageTest {};

INSTANTIATE_TEST_SUITE_P(Storages, EngineLibpqTest, kStorages, StorageParamName());

TEST_P(EngineLibpqTest, OnlyAProcessOnTheServerStorageLoadsLibpq) {
    load("CODE", {"SABC       one"});
    const bool expected = on_server();

    // A working user holding a record lock: what its process has mapped, read while it runs.
    Process worker({engine_worker(), "lock", "data", "std", "CODE", "SABC"});
    ASSERT_EQ(worker.read_line(), "locked SABC");
    const std::string maps = file_text("/proc/" + std::to_string(worker.pid()) + "/maps");
    worker.kill_hard();
    ASSERT_NE(maps.find("libzelio32.so"), std::string::npos) << maps;
    EXPECT_EQ(maps.find("/libpq.so") != std::string::npos, expected) << maps;

    // The admin tool, which carries the storages itself: every library the loader brings in.
    setenv("LD_DEBUG", "files", 1);
    RunResult dump = run({zelio_tool(), "dump", "data", "std", "CODE"});
    unsetenv("LD_DEBUG");
    ASSERT_EQ(dump.status, 0) << dump.err;
    EXPECT_EQ(dump.out, "SABC       one\n");
    ASSERT_NE(dump.err.find("libzelio32.so"), std::string::npos) << dump.err;
    EXPECT_EQ(dump.err.find("libpq.so") != std::string::npos, expected) << dump.err;
}

class EngineWithoutLibpqTest : public EngineTest {
  protected:
    Storage storage() const override { return Storage::kPostgresql; }
    char text_[1] = {0};
};

// The path of the engine library this process runs: a library that exists but lacks libpq's
// functions.
std::string engine_library() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&io_open), &info) == 0 || info.dli_fname == nullptr) {
        return "";
    }
    return info.dli_fname;
}

TEST_F(EngineWithoutLibpqTest, ALibpqThatCannotBeLoadedIsAServerThatCannotBeReached) {
    SKIP_WITHOUT_TEST_HOOK("ZELIO_TEST_LIBPQ");
    load("CODE", {"SABC       one"});
    ASSERT_EQ(TRACE_Init(), 0);
    const std::string missing = root() + "/nowhere/libpq.so.5";
    const std::string not_libpq = engine_library();
    ASSERT_FALSE(not_libpq.empty());
    const struct {
        std::string file;
        std::string reason;  // the loader's words, after the file's name
    } cases[] = {
        {missing, missing + ": cannot open shared object file"},
        {not_libpq, "undefined symbol: PQconnectdbParams"},
    };
    const std::string unreachable = "the database server cannot be reached: ";
    for (const auto& c : cases) {
        setenv("ZELIO_TEST_LIBPQ", c.file.c_str(), 1);
        const std::string why = "the PostgreSQL client library " + c.file + " cannot be loaded: ";

        int16_t h = connect_only();
        ASSERT_EQ(io_setup(h), 0);
        char dir[] = "data", prefix[] = "std";
        EXPECT_EQ(io_setDirectory(h, dir, prefix), ZELIO_IO_ERROR) << c.file;
        Block b("CODE", 0, h);
        EXPECT_EQ(io_open(b.data(), text_), ZELIO_NO_DATABASE) << c.file;
        const std::string trace = trace_text();
        const size_t line = trace.find(unreachable + why);
        ASSERT_NE(line, std::string::npos) << trace;
        EXPECT_NE(trace.find(c.reason, line), std::string::npos) << trace;
        EXPECT_NE(trace.find("(59 ", line), std::string::npos) << trace;

        // The admin tool says the same.
        RunResult dump = run({zelio_tool(), "dump", "data", "std", "CODE"});
        EXPECT_EQ(dump.status, 1);
        EXPECT_EQ(dump.err.rfind("zelio dump: ", 0), 0u) << dump.err;
        EXPECT_NE(dump.err.find(unreachable + why), std::string::npos) << dump.err;
        EXPECT_NE(dump.err.find(c.reason), std::string::npos) << dump.err;
        EXPECT_EQ(dump.out, "");
    }

    // A failed load leaves nothing behind: with the library found, the same process goes on.
    unsetenv("ZELIO_TEST_LIBPQ");
    Block b("CODE", 0, connect_std());
    ASSERT_EQ(io_open(b.data(), text_), 0);
    b.set_record("SABC");
    ASSERT_EQ(io_read(b.data(), 0, 0), 0);
    EXPECT_EQ(b.trimmed_record(), "SABC       one");
}

}  // namespace
}  // namespace engine_test
