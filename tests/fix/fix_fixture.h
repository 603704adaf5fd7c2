// What the fix tests and the selection-window tests share: an installation of the product in a
// temporary data root (the standard database with its DB file, and the databases it lists), a
// connection of the program to the real engine, and a second connection that behaves as another
// user working in a database.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/engines.h"
#include "tests/support/recording_ui.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_database.h"

namespace corvel::test {

// (offset, length, value): the value blank-padded or cut to length, for make_record.
Placed field(int offset, int length, const std::string& value);

// A CODE record with the kept fields at their places and anything else given in extra.
struct CodeFields {
    std::string kind = "S";
    std::string code;
    std::string description;
    std::string remarks;
    std::string calc_type = "M";
    std::string sentence;
    std::string custody;
    std::string source;
    std::string security;
    std::vector<Placed> extra;  // other characters of the record (periods, trailing bytes)
};
std::string code_record(const CodeFields& fields);

// One database of the installation.
struct DatabaseSpec {
    std::string name;       // the DB record's name
    std::string directory;  // as stored in the DB record (relative to the data root)
    std::string prefix;     // as stored in the DB record
    std::optional<std::string> version = "500A";  // CONF "C00" version; nullopt: no C00 record
    std::vector<std::string> codes;               // its CODE records
    bool create = true;  // false: only the DB record exists, no database file
};

// The data root of one test, written byte for byte in the engine's storage layout (so that records
// may hold NULs and any Windows-1252 byte), set as ZELIO_DATA_ROOT while the object lives. The
// standard database is data/std.sqlite and holds the DB file (one record per spec, in the order
// given) besides its own CONF and CODE files; a spec with directory "data" and prefix "std"
// describes it.
class RawInstallation {
  public:
    explicit RawInstallation(const std::vector<DatabaseSpec>& databases);
    ~RawInstallation();
    RawInstallation(const RawInstallation&) = delete;
    RawInstallation& operator=(const RawInstallation&) = delete;

    const std::filesystem::path& root() const { return root_.path(); }
    // The directory and the file of the database described by spec.
    std::filesystem::path directory_of(const DatabaseSpec& spec) const;
    std::filesystem::path file_of(const DatabaseSpec& spec) const;
    // Its CODE records as stored, in key order, padded to 1536 bytes.
    std::vector<std::string> codes_of(const DatabaseSpec& spec) const;
    // Runs SQL on the database file of spec (throws on failure).
    void execute(const DatabaseSpec& spec, const std::string& sql) const;

  private:
    TempDir root_;
    std::optional<std::string> previous_root_;
};

// The program's own connection to the real engine, as init0 leaves it: file table, dictionary,
// ConnHandle connected and prepared. Torn down with everything back to program start.
class ProgramConnection {
  public:
    ProgramConnection();
    ~ProgramConnection();
    ProgramConnection(const ProgramConnection&) = delete;
    ProgramConnection& operator=(const ProgramConnection&) = delete;
    bool connected() const { return connected_; }

  private:
    bool connected_ = false;
};

// Another user's connection, made straight through the engine's entry points.
class OtherUser {
  public:
    OtherUser();
    ~OtherUser();
    OtherUser(const OtherUser&) = delete;
    OtherUser& operator=(const OtherUser&) = delete;

    // Each returns the engine's answer.
    int16_t select(const std::string& directory, const std::string& prefix);
    int16_t open(const std::string& code, bool exclusive = false);
    int16_t close();
    // Fetches the record with this key with lock 1 and keeps the lock.
    int16_t lock_record(const std::string& key);

  private:
    int16_t handle_ = -1;
    std::vector<uint8_t> block_;
    bool open_ = false;
};

// Candidates for the times a log may show for a run between two instants.
std::vector<std::string> log_times(std::time_t from, std::time_t to);

// True when actual equals expected with each "{T}" in expected standing for one of times.
bool matches_with_times(const std::string& actual, const std::string& expected,
                        const std::vector<std::string>& times);

// The whole of a file's bytes.
std::string file_bytes(const std::filesystem::path& file);

// The four header lines of a fix log, with "{T}" for the start time.
std::string log_header();

// A test against an installation on the real engine, with the program's own connection to it;
// skipped where the engine is not built. install() lays the databases out and connects.
class InstalledProductTest : public testing::Test {
  protected:
    void SetUp() override {
        if (!real_.available()) GTEST_SKIP() << real_.why_not();
    }

    void install(const std::vector<DatabaseSpec>& databases) {
        installation_ = std::make_unique<RawInstallation>(databases);
        connection_ = std::make_unique<ProgramConnection>();
        ASSERT_TRUE(connection_->connected());
    }

    RealEngine real_;
    RecordingUserInterface ui_;
    std::unique_ptr<RawInstallation> installation_;
    std::unique_ptr<ProgramConnection> connection_;
};

}  // namespace corvel::test
