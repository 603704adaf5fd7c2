// The storage factory: which storage a process uses (environment, zelio.conf, default), how a
// directory and a prefix name a database, and a storage name that names none.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "storage/backend.h"
#include "storage/sqlite/sqlite_backend.h"
#include "tests/support/temp_dir.h"
#include "trace.h"
#include "zelio32.h"

namespace {

using zelio::Backend;
using zelio::StorageChoice;

class StorageBackendTest : public ::testing::Test {
  protected:
    std::string conf() const { return (dir_ / "zelio.conf").string(); }
    void write_conf(const std::string& text) const { std::ofstream(conf()) << text; }

    corvel::test::TempDir dir_;
};

TEST_F(StorageBackendTest, TheEnvironmentWinsOverTheFileWhichWinsOverTheDefault) {
    const struct {
        const char* environment;          // null: unset
        std::optional<std::string> file;  // nothing: no zelio.conf
        std::string name, source, error;  // error: a part of the refusal
    } cases[] = {
        {nullptr, std::nullopt, "sqlite", "the default", ""},
        {"", std::nullopt, "sqlite", "the default", ""},
        {"sqlite", std::nullopt, "sqlite", "ZELIO_STORAGE", ""},
        {"postgresql", std::nullopt, "postgresql", "ZELIO_STORAGE", ""},
        {nullptr, "storage = postgresql\n", "postgresql", "zelio.conf:1", ""},
        {"", "# shared installation\n\n  storage=postgresql   # the server\n", "postgresql",
         "zelio.conf:3", ""},
        {nullptr, "# nothing chosen here\n", "sqlite", "the default", ""},
        {"sqlite", "storage = postgresql\n", "sqlite", "ZELIO_STORAGE", ""},
        {"sqlite", "a broken line\n", "sqlite", "ZELIO_STORAGE", ""},  // not read at all
        {"SQLite", std::nullopt, "", "", "ZELIO_STORAGE names an unknown storage 'SQLite'"},
        {"mysql", "storage = sqlite\n", "", "", "unknown storage 'mysql' (sqlite or postgresql)"},
        {nullptr, "storage = oracle\n", "", "", "zelio.conf:1: unknown storage 'oracle'"},
        {nullptr, "\npassword = secret\n", "", "", "zelio.conf:2: unknown setting 'password'"},
        {nullptr, "storage postgresql\n", "", "", "zelio.conf:1: not a setting (key = value)"},
        {nullptr, "storage = sqlite\nstorage = postgresql\n", "", "",
         "zelio.conf:2: the storage is chosen twice"},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(conf());
        if (c.file) write_conf(*c.file);
        std::string what = std::string(c.environment ? c.environment : "(unset)") + " / " +
                           c.file.value_or("(no file)");
        StorageChoice choice;
        std::string error;
        bool chosen = zelio::choose_storage(c.environment, conf(), &choice, &error);
        if (c.error.empty()) {
            ASSERT_TRUE(chosen) << what << ": " << error;
            EXPECT_EQ(choice.name, c.name) << what;
            EXPECT_NE(choice.source.find(c.source), std::string::npos)
                << what << ": " << choice.source;
        } else {
            EXPECT_FALSE(chosen) << what << " chose " << choice.name;
            EXPECT_NE(error.find(c.error), std::string::npos) << what << ": " << error;
            EXPECT_EQ(error.find("secret"), std::string::npos) << "a value is never echoed";
        }
    }
}

TEST_F(StorageBackendTest, AConfigurationThatCannotBeReadIsRefused) {
    std::filesystem::create_directory(conf());
    StorageChoice choice;
    std::string error;
    EXPECT_FALSE(zelio::choose_storage(nullptr, conf(), &choice, &error));
    EXPECT_NE(error.find("cannot read " + conf()), std::string::npos) << error;
}

TEST_F(StorageBackendTest, EachStorageNameFindsItsOwnBackend) {
    for (const char* name : {"sqlite", "postgresql"}) {
        Backend* backend = nullptr;
        std::string error;
        ASSERT_TRUE(zelio::find_backend({name, conf() + ":4"}, &backend, &error)) << error;
        ASSERT_NE(backend, nullptr);
        EXPECT_EQ(backend->name(), name);
    }
    Backend* backend = nullptr;
    std::string error;
    EXPECT_FALSE(zelio::find_backend({"oracle", conf() + ":4"}, &backend, &error));
    EXPECT_EQ(backend, nullptr);
    EXPECT_EQ(error, "unknown storage 'oracle' (sqlite or postgresql)");
}

// The process's own choice, read once: refused, with the reason in the trace beside the code.
TEST_F(StorageBackendTest, TheProcessRefusesAChoiceItCannotServeAndTracesWhy) {
    std::string trace = (dir_ / "zelio.trc").string();
    setenv("ZELIO_TRACE_FILE", trace.c_str(), 1);
    setenv("ZELIO_STORAGE", "postgres", 1);
    ASSERT_TRUE(zelio::trace::init());
    Backend* backend = nullptr;
    std::string reason;
    EXPECT_EQ(zelio::backend(&backend, &reason), ZELIO_IO_ERROR);
    unsetenv("ZELIO_STORAGE");
    EXPECT_EQ(zelio::backend(&backend), ZELIO_IO_ERROR) << "the choice is made once";
    zelio::trace::stop();
    unsetenv("ZELIO_TRACE_FILE");
    EXPECT_EQ(backend, nullptr);
    EXPECT_NE(
        reason.find("ZELIO_STORAGE names an unknown storage 'postgres' (sqlite or postgresql)"),
        std::string::npos)
        << reason;
    std::ifstream in(trace);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find(" L0 no storage: " + reason + " (59 storage I/O error)"),
              std::string::npos)
        << text.str();
}

TEST_F(StorageBackendTest, ALocatorIsTheDirectoryAsTheEngineReadsIt) {
    zelio::Locator l = zelio::make_locator("data\\sub\\dir   ", "std ");
    EXPECT_EQ(l.directory, "data/sub/dir");
    EXPECT_EQ(l.prefix, "std");
    EXPECT_EQ(zelio::make_locator(" lead", "").directory, " lead") << "only trailing blanks go";
    // Spellings of one directory are one locator; ".." and letter case are the file system's.
    const struct {
        const char* typed;
        const char* normalised;
    } spellings[] = {
        {"dbs/legal", "dbs/legal"},
        {"dbs\\.\\legal", "dbs/legal"},
        {"./dbs//legal/", "dbs/legal"},
        {"dbs\\legal\\.\\", "dbs/legal"},
        {"/srv//data/", "/srv/data"},
        {"\\srv\\data", "/srv/data"},
        {".", ""},
        {"./", ""},
        {"/", "/"},
        {"/./", "/"},
        {"a/../b", "a/../b"},
        {"Dbs/Legal", "Dbs/Legal"},
        {"C:\\data\\", "C:/data"},
        {"caf\xE9\\x", "caf\xE9/x"},
    };
    for (const auto& s : spellings) {
        EXPECT_EQ(zelio::make_locator(s.typed, "p").directory, s.normalised) << s.typed;
    }
}

TEST_F(StorageBackendTest, AWindows1252NameIsItsUtf8NameOnTheFileSystem) {
    setenv("ZELIO_DATA_ROOT", dir_.path().c_str(), 1);
    EXPECT_EQ(zelio::sqlite_database_path(zelio::make_locator("caf\xE9\\\x80", "\xC9t")),
              dir_.path().string() + "/caf\xC3\xA9/\xE2\x82\xAC/\xC3\x89t.sqlite");
    std::filesystem::create_directories(dir_ / "caf\xC3\xA9");
    std::ofstream(dir_ / "caf\xC3\xA9" / "caf.sqlite") << "";
    std::string id;
    EXPECT_EQ(zelio::sqlite_backend()->find(zelio::make_locator("caf\xE9", "caf"), &id), ZELIO_OK);
    EXPECT_EQ(id, std::filesystem::canonical(dir_ / "caf\xC3\xA9" / "caf.sqlite").string());
    unsetenv("ZELIO_DATA_ROOT");
}

TEST_F(StorageBackendTest, SqliteIdentitiesAreEqualExactlyForTheSameDatabaseFile) {
    std::filesystem::create_directories(dir_ / "data" / "other");
    std::ofstream(dir_ / "data" / "std.sqlite") << "";
    std::ofstream(dir_ / "data" / "other" / "std.sqlite") << "";
    std::filesystem::create_directory(dir_ / "data" / "dir.sqlite");
    std::filesystem::create_directory_symlink(dir_ / "data", dir_ / "link");
    setenv("ZELIO_DATA_ROOT", dir_.path().c_str(), 1);
    Backend* sqlite = zelio::sqlite_backend();
    auto identity = [&](const char* directory, const char* prefix) {
        std::string id;
        int16_t r = sqlite->find(zelio::make_locator(directory, prefix), &id);
        return r == ZELIO_OK ? id : "result " + std::to_string(r);
    };
    std::string std_file = std::filesystem::canonical(dir_ / "data" / "std.sqlite").string();
    EXPECT_EQ(identity("data", "std"), std_file);
    for (const std::string& same :
         {std::string("data\\ "), std::string("./data/"), std::string("link"),
          std::string("data/other/.."), (dir_ / "data").string()}) {
        EXPECT_EQ(identity(same.c_str(), "std  "), std_file) << same;
    }
    EXPECT_NE(identity("data/other", "std"), std_file);
    EXPECT_EQ(identity("data", "nodb"), "result 94");
    EXPECT_EQ(identity("data", "dir"), "result 94") << "a directory is no database";
    EXPECT_EQ(identity("C:\\data", "std"), "result 94") << "a drive letter selects nothing";
    EXPECT_EQ(zelio::sqlite_database_path(zelio::make_locator("", "p")),
              dir_.path().string() + "/p.sqlite");
    unsetenv("ZELIO_DATA_ROOT");
}

}  // namespace
