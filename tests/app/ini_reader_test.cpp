#include "app/ini_reader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "tests/support/temp_dir.h"

namespace corvel {
namespace {

const std::string kLongValue(300, 'L');

const std::string kDorwin =
    "; Dorvask settings\n"
    "[General]\n"
    "StandardDataDir=from the wrong section\n"
    "[DATABASE]\n"
    "  StandardDataDir =  C:\\DORVASK\\DATA  \t\n"
    "Empty=\n"
    "Quoted=\"  spaced value  \"\n"
    "Single='x'\n"
    "Unbalanced=\"abc\n"
    "Semicolon=abc ; not a comment\n"
    "  ;Commented=yes\n"
    "NoEquals\n"
    "Long=" +
    kLongValue +
    "\n"
    "Dup=first\n"
    "Dup=second\n"
    "[Other]\n"
    "Only=other\n"
    "[ database ]\n"
    "Later=found in a second section of the same name\n";

struct Case {
    const char* what;
    std::optional<std::string> content;  // nullopt: no file at all
    std::string section;
    std::string key;
    std::string default_value;
    int size;
    std::string expected;
};

// The caller in the program passes a 200-character buffer and a size of 199.
const Case kCases[] = {
    {"missing file", std::nullopt, "DATABASE", "StandardDataDir", "fallback", 199, "fallback"},
    {"missing file, empty default", std::nullopt, "DATABASE", "StandardDataDir", "", 199, ""},
    {"missing section", kDorwin, "NOPE", "StandardDataDir", "fallback", 199, "fallback"},
    {"missing key", kDorwin, "DATABASE", "Nope", "fallback", 199, "fallback"},
    {"key of another section", kDorwin, "DATABASE", "Only", "fallback", 199, "fallback"},
    {"value trimmed", kDorwin, "DATABASE", "StandardDataDir", "", 199, "C:\\DORVASK\\DATA"},
    {"names ignore case", kDorwin, "database", "STANDARDDATADIR", "", 199, "C:\\DORVASK\\DATA"},
    {"names trimmed", kDorwin, " DATABASE ", " StandardDataDir", "", 199, "C:\\DORVASK\\DATA"},
    {"empty value is found", kDorwin, "DATABASE", "Empty", "fallback", 199, ""},
    {"one pair of quotes removed", kDorwin, "DATABASE", "Quoted", "", 199, "  spaced value  "},
    {"single quotes removed", kDorwin, "DATABASE", "Single", "", 199, "x"},
    {"unbalanced quote kept", kDorwin, "DATABASE", "Unbalanced", "", 199, "\"abc"},
    {"semicolon inside a value", kDorwin, "DATABASE", "Semicolon", "", 199, "abc ; not a comment"},
    {"commented key", kDorwin, "DATABASE", "Commented", "fallback", 199, "fallback"},
    {"line without equals", kDorwin, "DATABASE", "NoEquals", "fallback", 199, "fallback"},
    {"first of two keys", kDorwin, "DATABASE", "Dup", "", 199, "first"},
    {"second section of that name", kDorwin, "DATABASE", "Later", "", 199,
     "found in a second section of the same name"},
    {"value cut at 198", kDorwin, "DATABASE", "Long", "", 199, kLongValue.substr(0, 198)},
    {"value cut to a small buffer", kDorwin, "DATABASE", "StandardDataDir", "", 4, "C:\\"},
    {"size 1 leaves only the NUL", kDorwin, "DATABASE", "StandardDataDir", "", 1, ""},
    {"default loses trailing blanks", std::nullopt, "DATABASE", "Key", "dir   ", 199, "dir"},
    {"default keeps leading blanks", std::nullopt, "DATABASE", "Key", "  dir", 199, "  dir"},
    {"default cut too", std::nullopt, "DATABASE", "Key", "abcdef", 4, "abc"},
    {"CR LF lines", "[DATABASE]\r\nStandardDataDir=/srv/data\r\nNext=1\r\n", "DATABASE",
     "StandardDataDir", "", 199, "/srv/data"},
    {"byte order mark", "\xEF\xBB\xBF[DATABASE]\nStandardDataDir=d\n", "DATABASE",
     "StandardDataDir", "", 199, "d"},
    {"Windows-1252 bytes pass", "[DATABASE]\nStandardDataDir=D:\\Donn\xE9\x65s\n", "DATABASE",
     "StandardDataDir", "", 199, "D:\\Donn\xE9\x65s"},
    {"keys before any section", "StandardDataDir=nowhere\n[DATABASE]\n", "DATABASE",
     "StandardDataDir", "fallback", 199, "fallback"},
};

TEST(IniReader, FollowsThePlatformRules) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        const auto path = dir / "DORWIN.INI";
        if (c.content) std::ofstream(path, std::ios::binary) << *c.content;
        std::string buffer(300, '#');
        const int n = get_private_profile_string(c.section, c.key, c.default_value, buffer.data(),
                                                 c.size, path.string());
        EXPECT_EQ(n, static_cast<int>(c.expected.size()));
        EXPECT_EQ(buffer.substr(0, c.expected.size()), c.expected);
        EXPECT_EQ(buffer[c.expected.size()], '\0');
        EXPECT_EQ(buffer.find_first_not_of('#', static_cast<std::size_t>(c.size)),
                  std::string::npos)
            << "written beyond the size";
    }
}

std::string read_key(const std::filesystem::path& path) {
    std::string buffer(200, '#');
    const int n = get_private_profile_string("DATABASE", "StandardDataDir", "fallback",
                                             buffer.data(), 199, path.string());
    return buffer.substr(0, static_cast<std::size_t>(n));
}

// Only a regular file is read, and only its first MiB: a FIFO would block an open for reading
// until a writer comes, and /dev/zero never ends.
TEST(IniReader, OnlyTheBeginningOfARegularFileIsRead) {
    test::TempDir dir;
    const auto fifo = dir / "fifo.ini";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(read_key(fifo), "fallback");

    const auto zero = dir / "zero.ini";
    std::filesystem::create_symlink("/dev/zero", zero);
    EXPECT_EQ(read_key(zero), "fallback");
    EXPECT_EQ(read_key(dir.path()), "fallback");

    const auto real = dir / "real.ini";
    const std::string padding(1 << 20, ';');
    std::ofstream(real, std::ios::binary) << "[DATABASE]\nStandardDataDir=early\n" << padding;
    const auto link = dir / "link.ini";
    std::filesystem::create_symlink(real, link);
    EXPECT_EQ(read_key(link), "early");

    const auto late = dir / "late.ini";
    std::ofstream(late, std::ios::binary) << padding << "\n[DATABASE]\nStandardDataDir=late\n";
    EXPECT_EQ(read_key(late), "fallback");
}

TEST(IniReader, NoBufferOrNoSizeWritesNothing) {
    test::TempDir dir;
    const auto path = (dir / "DORWIN.INI").string();
    std::ofstream(path) << "[DATABASE]\nStandardDataDir=x\n";
    char buffer[4] = {'#', '#', '#', '#'};
    EXPECT_EQ(get_private_profile_string("DATABASE", "StandardDataDir", "", buffer, 0, path), 0);
    EXPECT_EQ(get_private_profile_string("DATABASE", "StandardDataDir", "", buffer, -5, path), 0);
    EXPECT_EQ(std::string(buffer, 4), "####");
    EXPECT_EQ(get_private_profile_string("DATABASE", "StandardDataDir", "", nullptr, 10, path), 0);
}

}  // namespace
}  // namespace corvel
