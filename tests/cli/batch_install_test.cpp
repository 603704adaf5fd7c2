// The program where it is installed: the layout of cmake --install with its links and
// configuration file, the engine found without any library path, and the default place of the
// fix log.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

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

#if defined(CORVEL_CMAKE_COMMAND) && defined(CORVEL_BUILD_DIR) && \
    defined(CORVEL_INSTALL_PROGRAMDIR) && defined(CORVEL_INSTALL_PRIVATELIBDIR)
// cmake --install into a fresh prefix, laid out as under /usr: the programs in their own
// directory with relative links in <prefix>/bin, the libraries in the private directory, the
// configuration file in <prefix>/etc reached through a link in the programs' directory, the
// desktop entry. The program run through its link finds the engine and the value store without
// any library path; a second install keeps an edited configuration file.
TEST_F(InstalledBatchTest, CmakeInstallLaysOutTheProgramsLibrariesAndConfigurationThatRun) {
    namespace fs = std::filesystem;
    TempDir staging;
    const auto prefix = staging.path() / "usr";
    const auto install = [&] {
        return run_process(
            {CORVEL_CMAKE_COMMAND, "--install", CORVEL_BUILD_DIR, "--prefix", prefix.string()});
    };
    const ProcessResult first = install();
    ASSERT_EQ(first.exit_code, 0) << first.out << first.err;

    const auto programs = prefix / CORVEL_INSTALL_PROGRAMDIR;
    const auto libraries = prefix / CORVEL_INSTALL_PRIVATELIBDIR;
    for (const char* name : {"corvelmender", "zelio", "zelipc"}) {
        EXPECT_TRUE(fs::is_regular_file(programs / name)) << name;
        const auto link = prefix / "bin" / name;
        ASSERT_TRUE(fs::is_symlink(link)) << link;
        EXPECT_EQ(fs::read_symlink(link), fs::relative(programs / name, prefix / "bin"));
    }
    for (const char* name : {"libzelio32.so", "libzelipc32.so"}) {
        EXPECT_TRUE(fs::is_regular_file(libraries / name)) << name;
        // Under /usr the two directories differ; under a prefix such as /opt they may be one.
        if (programs != libraries) {
            EXPECT_FALSE(fs::exists(programs / name)) << name;
        }
    }
    const auto ini = prefix / "etc" / "corvelmender" / "DORWIN.INI";
    EXPECT_THAT(read_file(ini), HasSubstr("[DATABASE]\n"));
    ASSERT_TRUE(fs::is_symlink(programs / "DORWIN.INI"));
    EXPECT_EQ(fs::read_symlink(programs / "DORWIN.INI"), ini);
    const std::string desktop =
        read_file(prefix / "share" / "applications" / "corvelmender.desktop");
    EXPECT_THAT(desktop, HasSubstr("[Desktop Entry]\n"));
    EXPECT_THAT(desktop, HasSubstr("\nExec=" + (prefix / "bin" / "corvelmender").string() + "\n"));

    // The administrator's edit, read by the program through the link, outlives a reinstall.
    const std::string edited = "[DATABASE]\nStandardDataDir=/srv/edited/data\n";
    {
        std::ofstream out(ini, std::ios::trunc);
        out << edited;
    }
    const ProcessResult second = install();
    ASSERT_EQ(second.exit_code, 0) << second.out << second.err;
    EXPECT_EQ(read_file(ini), edited);

    work_ = installation_.root();
    const ProcessResult list =
        run_in_work(prefix / "bin" / "corvelmender", {},
                    {"--batch", "--user", "ADMIN", "--password-stdin", "--list", "/T"});
    EXPECT_EQ(list.exit_code, 0) << list.err;
    EXPECT_EQ(list.out, "STANDARD\nARCHIVE\nLEGAL\n");
    EXPECT_THAT(installation_.trace(), HasSubstr("signon: direct=/srv/edited/data"));
    const ProcessResult tool = run_in_work(prefix / "bin" / "zelio", {}, {"files", "data", "std"});
    EXPECT_EQ(tool.exit_code, 0) << tool.err;
    EXPECT_THAT(tool.out, HasSubstr("CODE"));
}
#endif

}  // namespace
}  // namespace corvel::test
