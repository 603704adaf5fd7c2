// The program where it is installed: the one-directory layout with its links, the engine found
// beside the program without any library path, and the default place of the fix log.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/cli/batch_fixture.h"
#include "tests/support/temp_dir.h"

namespace corvel::test {
namespace {

using ::testing::HasSubstr;

// Nothing names the engine, the value store or a library path: the program must find its
// libraries beside itself.
const Environment kNoLibraryPaths = {{"ZELIO_LIBRARY", std::nullopt},
                                     {"ZELIPC_LIBRARY", std::nullopt},
                                     {"LD_LIBRARY_PATH", std::nullopt}};

class InstalledBatchTest : public BatchTest {
  protected:
    // Copies of the program and its two libraries in the installation's program directory, and
    // an empty working directory to run them from.
    std::filesystem::path install_copies() {
        for (const char* name : {"libzelio32.so", "libzelipc32.so"})
            installation_.install_program(name);
        work_ = installation_.root() / "work";
        std::filesystem::create_directory(work_);
        return installation_.install_program("corvelmender");
    }

    // program run from the working directory; as prefix says (a user switch) when given.
    ProcessResult run_in_work(const std::filesystem::path& program, std::vector<std::string> prefix,
                              const std::vector<std::string>& args) const {
        std::vector<std::string> all{"-C", work_.string()};
        all.insert(all.end(), prefix.begin(), prefix.end());
        all.push_back(program.string());
        all.insert(all.end(), args.begin(), args.end());
        return run("/usr/bin/env", all, "demo\n", kNoLibraryPaths);
    }

    std::filesystem::path work_;
};

const std::vector<std::string> kFixAll = {"--batch", "--user", "ADMIN", "--password-stdin",
                                          "--all"};

TEST_F(InstalledBatchTest, TheDefaultLogGoesBesideAProgramWhoseDirectoryCanBeWritten) {
    const auto program = install_copies();
    const ProcessResult r = run_in_work(program, {}, kFixAll);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto beside = installation_.program_dir() / "corvelmender.log";
    EXPECT_THAT(r.out, HasSubstr("Fix log: " + beside.string() + "\n"));
    EXPECT_THAT(read_file(beside), HasSubstr("\tFixing STANDARD Database\r\n"));
    EXPECT_FALSE(std::filesystem::exists(work_ / "corvelmender.log"));
}

// An installed program run by a user who cannot write its directory: the same name in the
// current directory. As root (who may write anywhere) the run is made as the user nobody.
TEST_F(InstalledBatchTest, TheDefaultLogGoesToTheCurrentDirectoryWhereTheProgramsCannotBeWritten) {
    const auto program = install_copies();
    std::vector<std::string> as_user;
    if (::geteuid() == 0) {
        const passwd* nobody = ::getpwnam("nobody");
        if (nobody == nullptr || !std::filesystem::exists("/usr/bin/setpriv"))
            GTEST_SKIP() << "needs the user nobody and setpriv to run as another user";
        const uid_t uid = nobody->pw_uid;
        const gid_t gid = nobody->pw_gid;
        // nobody works in the databases, the value store and the working directory; the program's
        // directory stays root's.
        std::filesystem::permissions(installation_.root(), std::filesystem::perms(0755));
        for (const auto& place : {installation_.data_root(), installation_.runtime_dir(), work_}) {
            ASSERT_EQ(::chown(place.c_str(), uid, gid), 0);
            for (const auto& entry : std::filesystem::recursive_directory_iterator(place))
                ASSERT_EQ(::lchown(entry.path().c_str(), uid, gid), 0) << entry.path();
        }
        as_user = {"/usr/bin/setpriv", "--reuid=" + std::to_string(uid),
                   "--regid=" + std::to_string(gid), "--clear-groups"};
    } else {
        std::filesystem::permissions(installation_.program_dir(), std::filesystem::perms(0555));
    }
    const ProcessResult r = run_in_work(program, as_user, kFixAll);
    std::filesystem::permissions(installation_.program_dir(), std::filesystem::perms(0755));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto here = work_ / "corvelmender.log";
    EXPECT_THAT(r.out, HasSubstr("Fix log: " + here.string() + "\n"));
    EXPECT_THAT(read_file(here), HasSubstr("\tFixing STANDARD Database\r\n"));
    EXPECT_FALSE(std::filesystem::exists(installation_.program_dir() / "corvelmender.log"));
}

#if defined(CORVEL_CMAKE_COMMAND) && defined(CORVEL_BUILD_DIR)
// cmake --install into a fresh prefix: one directory holding the program, both libraries and
// both tools, links in <prefix>/bin, the .desktop file; the program run through its link finds
// the engine beside its real self.
TEST_F(InstalledBatchTest, CmakeInstallLaysOutOneDirectoryWithLinksThatRun) {
    TempDir staging;
    const auto prefix = staging.path() / "opt" / "corvelmender";
    const ProcessResult install = run_process(
        {CORVEL_CMAKE_COMMAND, "--install", CORVEL_BUILD_DIR, "--prefix", prefix.string()});
    ASSERT_EQ(install.exit_code, 0) << install.out << install.err;
    for (const char* name : {"corvelmender", "zelio", "zelipc", "libzelio32.so", "libzelipc32.so"})
        EXPECT_TRUE(std::filesystem::is_regular_file(prefix / name)) << name;
    for (const char* name : {"corvelmender", "zelio", "zelipc"}) {
        const auto link = prefix / "bin" / name;
        ASSERT_TRUE(std::filesystem::is_symlink(link)) << link;
        EXPECT_EQ(std::filesystem::read_symlink(link), prefix / name);
    }
    const std::string desktop =
        read_file(prefix / "share" / "applications" / "corvelmender.desktop");
    EXPECT_THAT(desktop, HasSubstr("[Desktop Entry]\n"));
    EXPECT_THAT(desktop, HasSubstr("\nExec=" + (prefix / "corvelmender").string() + "\n"));

    work_ = installation_.root();
    const ProcessResult list =
        run_in_work(prefix / "bin" / "corvelmender", {},
                    {"--batch", "--user", "ADMIN", "--password-stdin", "--list"});
    EXPECT_EQ(list.exit_code, 0) << list.err;
    EXPECT_EQ(list.out, "STANDARD\nARCHIVE\nLEGAL\n");
    const ProcessResult tool = run_in_work(prefix / "bin" / "zelio", {}, {"files", "data", "std"});
    EXPECT_EQ(tool.exit_code, 0) << tool.err;
    EXPECT_THAT(tool.out, HasSubstr("CODE"));
}
#endif

}  // namespace
}  // namespace corvel::test
