#include "app/value_store.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/temp_dir.h"
#include "zelipc32.h"

namespace corvel {
namespace {

// What another program of the product reads back.
std::string stored(const char* key) {
    const int16_t length = ipc_read(key, nullptr, 0);
    if (length < 0) return "<error " + std::to_string(length) + ">";
    std::string value(static_cast<std::size_t>(length), '\0');
    ipc_read(key, value.data(), length);
    return value;
}

class ValueStoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ::setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1);
        use_library(test::bin_path("libzelipc32.so").string());
    }
    void TearDown() override {
        ::unsetenv("ZELIPC_LIBRARY");
        reset_value_store();
    }
    static void use_library(const std::string& path) {
        ::setenv("ZELIPC_LIBRARY", path.c_str(), 1);
        reset_value_store();
    }

    test::TempDir runtime_{test::memory_base()};
};

TEST_F(ValueStoreTest, PublishesWindows1252WithTheLengthInCharacters) {
    struct Case {
        const wchar_t* key;
        const char* narrow_key;
        std::wstring value;
        std::string bytes;
    };
    const Case cases[] = {
        {L"DATABASEDIR", "DATABASEDIR", L"/srv/donn\u00e9es",
         "/srv/donn\xe9"
         "es"},
        {L"DB_PREFIX", "DB_PREFIX", L"", ""},
        {L"DATABASENAME", "DATABASENAME", std::wstring(10, L'\0'), std::string(10, '\0')},
        {L"USER_ID", "USER_ID", L"ADMIN", "ADMIN"},
        // The euro sign is in Windows-1252, the CJK character is not.
        {L"USER_PASSWORD", "USER_PASSWORD", L"\u20ac\u4e2d1", "\x80?1"},
    };
    for (const Case& c : cases) EXPECT_TRUE(value_store_write(c.key, c.value)) << c.narrow_key;
    for (const Case& c : cases) EXPECT_EQ(stored(c.narrow_key), c.bytes) << c.narrow_key;
    EXPECT_EQ(value_store_load_error(), "");
}

TEST_F(ValueStoreTest, WritesThatCannotBeKeptReportFalse) {
    EXPECT_FALSE(value_store_write(L"", L"x"));
    EXPECT_FALSE(value_store_write(std::wstring(L"USER\0ID", 7), L"x"));
    EXPECT_FALSE(value_store_write(L"../USER_ID", L"x"));  // the library refuses it
    EXPECT_FALSE(value_store_write(L"USER_ID", std::wstring(32768, L'x')));
    EXPECT_EQ(stored("USER"), "<error " + std::to_string(ZELIPC_NOT_FOUND) + ">");
    EXPECT_EQ(stored("USER_ID"), "<error " + std::to_string(ZELIPC_NOT_FOUND) + ">");
    EXPECT_TRUE(value_store_write(L"USER_ID", std::wstring(32767, L'x')));
}

TEST_F(ValueStoreTest, AMissingLibraryWritesNothingAndReportsFalse) {
    struct Case {
        const char* what;
        std::string library;
    };
    const Case cases[] = {
        {"no such file", (runtime_ / "no/libzelipc32.so").string()},
        {"a library without ipc_write", "libm.so.6"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        use_library(c.library);
        EXPECT_FALSE(value_store_write(L"USER_ID", L"ADMIN"));
        EXPECT_FALSE(value_store_write(L"USER_PASSWORD", L"SECRET")) << "a second try";
        EXPECT_NE(value_store_load_error(), "");
        EXPECT_EQ(stored("USER_ID"), "<error " + std::to_string(ZELIPC_NOT_FOUND) + ">");
    }
    // Once the library is there again, a reset finds it.
    use_library(test::bin_path("libzelipc32.so").string());
    EXPECT_TRUE(value_store_write(L"USER_ID", L"ADMIN"));
    EXPECT_EQ(stored("USER_ID"), "ADMIN");
}

TEST_F(ValueStoreTest, WithoutAnOverrideTheLibraryIsFoundByName) {
    ::unsetenv("ZELIPC_LIBRARY");
    reset_value_store();
    // This test program is linked to the library, so the name resolves as it does for an
    // installed program; next to the executable there is none.
    EXPECT_TRUE(value_store_write(L"USER_ID", L"ADMIN")) << value_store_load_error();
    EXPECT_EQ(stored("USER_ID"), "ADMIN");
}

}  // namespace
}  // namespace corvel
