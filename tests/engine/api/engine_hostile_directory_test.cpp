// Directory texts from a DB record that an administrator, or someone who can write the DB file,
// may have made hostile: climbing out of the data root, absolute, naming a drive, or 46 bytes of
// 0x80 to 0xFF. The engine selects a database only where one exists, never creates a file, and a
// refused selection leaves the previous one in force.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine_fixture.h"

namespace engine_test {
namespace {

std::vector<std::string> files_under(const std::string& dir) {
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
        files.push_back(e.path().string());
    std::sort(files.begin(), files.end());
    return files;
}

using EngineHostileDirectoryTest = EngineTest;

TEST_F(EngineHostileDirectoryTest, NoHostileDirectoryIsSelectedOrCreatedAndTheSelectionStays) {
    std::string high;
    for (int i = 0; i < 46; ++i) high += static_cast<char>(0x80 + i * 127 / 45);
    const std::string root_name = std::filesystem::path(root()).filename().string();
    struct Case {
        std::string directory, prefix;
        int16_t result;
    };
    const std::vector<Case> cases = {
        {"..", "std", ZELIO_NO_DATABASE},
        {"../..", "std", ZELIO_NO_DATABASE},
        {"../../../../../../../../../../tmp", "std", ZELIO_NO_DATABASE},
        {"/", "x", ZELIO_NO_DATABASE},
        {"/etc", "pas", ZELIO_NO_DATABASE},
        {"/dev", "nul", ZELIO_NO_DATABASE},
        {"C:\\x", "std", ZELIO_NO_DATABASE},
        {"C:", "std", ZELIO_NO_DATABASE},
        {"z:/data", "std", ZELIO_NO_DATABASE},
        {high, "std", ZELIO_NO_DATABASE},
        {"data", "\xff\x80\xfe", ZELIO_NO_DATABASE},
        // ".." is read as a path, like any other: back into the data root is the database there.
        {"data/../data", "std", ZELIO_OK},
        {"../" + root_name + "/data", "std", ZELIO_OK},
    };
    int16_t h = connect_std();
    {
        // The first open makes the database's lock file; everything after it must make nothing.
        Block b("CODE", 0, h);
        char text[1] = {0};
        ASSERT_EQ(io_open(b.data(), text), ZELIO_OK);
        ASSERT_EQ(io_close(b.data()), ZELIO_OK);
    }
    const auto before = files_under(root());
    for (const Case& c : cases) {
        std::string dir = c.directory, prefix = c.prefix;
        EXPECT_EQ(io_setDirectory(h, dir.data(), prefix.data()), c.result)
            << "'" << c.directory << "', '" << c.prefix << "'";
        // Whatever was asked, the database selected is data/std: its CODE file opens.
        Block b("CODE", 0, h);
        char text[1] = {0};
        EXPECT_EQ(io_open(b.data(), text), ZELIO_OK) << c.directory;
        EXPECT_EQ(io_close(b.data()), ZELIO_OK);
        char back[] = "data", std_prefix[] = "std";
        ASSERT_EQ(io_setDirectory(h, back, std_prefix), ZELIO_OK);
    }
    EXPECT_EQ(files_under(root()), before) << "no file made in the data root";
    for (const char* outside :
         {"/etc/pas.sqlite", "/x.sqlite", "/tmp/std.sqlite", "/dev/nul.sqlite"})
        EXPECT_FALSE(std::filesystem::exists(outside)) << outside;
    EXPECT_FALSE(
        std::filesystem::exists(std::filesystem::path(root()).parent_path() / "std.sqlite"));
}

// Someone who may write a data directory links a database name to a file elsewhere (here a
// directory standing for /etc): whoever opens it, root included, gets no database, and nothing is
// made or written beside the target, neither a lock file nor SQLite's journal files. A database
// file swapped for a link after it was selected is refused at its open just the same.
TEST_F(EngineHostileDirectoryTest, ADatabaseFileThatIsALinkIsRefusedAndNothingIsMadeByItsTarget) {
    namespace fs = std::filesystem;
    const fs::path etc = fs::path(root()) / "etc";
    const fs::path data = fs::path(root()) / "data";
    fs::create_directory(etc);
    { std::ofstream(etc / "passwd") << "root:x:0:0:root:/root:/bin/bash\n"; }
    { std::ofstream(etc / "empty"); }
    fs::copy_file(data / "std.sqlite", data / "cpy.sqlite");
    fs::copy_file(data / "std.sqlite", etc / "real.sqlite");
    fs::create_symlink(etc / "passwd", data / "arc.sqlite");
    fs::create_symlink(etc / "empty", data / "nul.sqlite");
    fs::create_symlink(etc / "real.sqlite", data / "als.sqlite");
    ASSERT_EQ(TRACE_Init(), 0);

    int16_t h = connect_std();
    for (const char* prefix : {"arc", "nul", "als"}) {
        char dir[] = "data";
        std::string p = prefix;
        EXPECT_EQ(io_setDirectory(h, dir, p.data()), ZELIO_NO_DATABASE) << prefix;
        EXPECT_NE(trace_text().find(" L0 database " + (data / (p + ".sqlite")).string() +
                                    " is a symbolic link"),
                  std::string::npos)
            << trace_text();
    }

    char dir[] = "data", copy[] = "cpy";
    ASSERT_EQ(io_setDirectory(h, dir, copy), ZELIO_OK);
    fs::rename(data / "cpy.sqlite", etc / "cpy.sqlite");
    fs::create_symlink(etc / "cpy.sqlite", data / "cpy.sqlite");
    Block b("CODE", 0, h);
    char text[1] = {0};
    EXPECT_EQ(io_open(b.data(), text), ZELIO_NO_DATABASE);

    const std::vector<std::string> expected = {(etc / "cpy.sqlite").string(),
                                               (etc / "empty").string(), (etc / "passwd").string(),
                                               (etc / "real.sqlite").string()};
    EXPECT_EQ(files_under(etc.string()), expected) << "nothing made beside a link's target";
    EXPECT_EQ(fs::file_size(etc / "empty"), 0u);
    for (const char* link : {"arc", "nul", "als", "cpy"}) {
        for (const char* suffix : {".sqlite.lock", ".sqlite-wal", ".sqlite-shm", ".sqlite-journal"})
            EXPECT_FALSE(fs::exists(data / (std::string(link) + suffix))) << link << suffix;
    }
}

}  // namespace
}  // namespace engine_test
