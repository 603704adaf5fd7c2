// Directory texts from a DB record that an administrator, or someone who can write the DB file,
// may have made hostile: climbing out of the data root, absolute, naming a drive, or 46 bytes of
// 0x80 to 0xFF. The engine selects a database only where one exists, never creates a file, and a
// refused selection leaves the previous one in force.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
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

}  // namespace
}  // namespace engine_test
