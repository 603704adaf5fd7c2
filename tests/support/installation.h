// A product installation for tests: a data root holding the standard system database ("data",
// "std") and any other databases, a program directory that may hold DORWIN.INI, a trace file and
// a private value-store directory, all inside one fresh temporary directory. Databases are made
// by the engine's own admin tool (`zelio create` and `zelio load`), exactly as an administrator
// makes them.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/temp_dir.h"

namespace corvel::test {

// Records of the system files as the program's dictionary lays them out, in Windows-1252 bytes;
// every field is padded with blanks to its width (longer texts are cut).
std::string uid_record(std::string_view user_id, std::string_view password);
std::string udb_record(std::string_view user_id, std::string_view database, std::string_view level);
std::string db_record(std::string_view name, std::string_view directory, std::string_view prefix);
std::string conf_record(std::string_view key, std::string_view version);

using Environment = std::map<std::string, std::optional<std::string>>;

class Installation {
  public:
    // Nothing is created on disk but the empty directories until build().
    Installation();
    // Puts back the variables that use_in_this_process() changed; removes everything.
    ~Installation();
    Installation(const Installation&) = delete;
    Installation& operator=(const Installation&) = delete;

    // --- what build() makes ----------------------------------------------------------------
    // The standard database always exists, with its DB record "STANDARD" ("data", "std") and its
    // CONF record "C00" at version "500A".
    //
    // A user in UID, and (unless standard_level is nullopt) the UDB record of level
    // standard_level in "STANDARD".
    Installation& add_user(std::string_view id, std::string_view password,
                           std::optional<std::string_view> standard_level = "9");
    Installation& add_level(std::string_view user_id, std::string_view database,
                            std::string_view level);
    // A database of the product: its DB record in the standard database and the database itself,
    // its directory and prefix in Windows-1252 as the DB record holds them (the file's path has
    // them in UTF-8),
    // with CONF "C00" at version (no CONF record when version is empty). create = false adds the
    // DB record only (a database that is missing on disk).
    Installation& add_database(std::string_view name, std::string_view directory,
                               std::string_view prefix, std::string_view version = "500A",
                               bool create = true);
    // More records for a file ("CODE", "PL_1") of a database; the database is created if needed.
    Installation& add_records(std::string_view directory, std::string_view prefix,
                              std::string_view code, std::vector<std::string> records);
    // A variable for every program run against the installation (the admin tool, the product),
    // e.g. ZELIO_STORAGE and libpq's PGDATABASE for an installation on a database server; nullopt
    // removes it from their environment.
    Installation& set_variable(std::string name, std::optional<std::string> value);
    // Creates every database and loads its records. Throws std::runtime_error with the tool's
    // output when the tool fails or is not built.
    void build();

    // --- after build() ----------------------------------------------------------------------
    // Removes a file from a database as if it had never been created (its table and its entry
    // in zelio_files), so that the engine answers 46 to an open of it.
    void remove_file(std::string_view directory, std::string_view prefix, std::string_view code);
    // Writes program_dir()/DORWIN.INI.
    void write_ini(std::string_view text) const;
    // Copies a built program into program_dir(), so that it runs "installed" there; returns its
    // new path.
    std::filesystem::path install_program(std::string_view name) const;

    const std::filesystem::path& root() const { return dir_.path(); }
    std::filesystem::path data_root() const { return root() / "root"; }  // ZELIO_DATA_ROOT
    std::filesystem::path program_dir() const { return root() / "program"; }
    std::filesystem::path trace_file() const { return root() / "zelio.trc"; }  // ZELIO_TRACE_FILE
    // XDG_RUNTIME_DIR: in memory, apart from root(), as the value store demands.
    const std::filesystem::path& runtime_dir() const { return runtime_.path(); }
    std::filesystem::path value_store_dir() const { return runtime_dir() / "zelipc"; }
    // The file of a database: data_root()/directory/prefix.sqlite, in UTF-8.
    std::filesystem::path database_file(std::string_view directory, std::string_view prefix) const;

    // The variables a run against this installation needs: ZELIO_DATA_ROOT, ZELIO_TRACE_FILE,
    // XDG_RUNTIME_DIR, ZELIO_LIBRARY and ZELIPC_LIBRARY (the built libraries), and those of
    // set_variable().
    Environment environment() const;
    // Sets environment() in this process until the destructor.
    void use_in_this_process();
    // Runs the admin tool with this installation's environment; throws unless it exits with 0.
    std::string zelio(const std::vector<std::string>& args) const;

    // The whole trace file ("" when there is none), and the texts of its lines without the
    // engine's time, process id and level; only those of one level when level is given (the
    // program's own lines are level 8, its echoed message boxes level 6).
    std::string trace() const;
    std::vector<std::string> trace_texts(std::optional<int> level = std::nullopt) const;

  private:
    struct Database {
        std::string directory;
        std::string prefix;
        std::map<std::string, std::vector<std::string>> files;
    };
    Database& database(std::string_view directory, std::string_view prefix);

    TempDir dir_;
    TempDir runtime_{memory_base()};
    std::vector<Database> databases_;
    Environment variables_;
    std::map<std::string, std::optional<std::string>> saved_environment_;
};

// `zelio hold DIR PREFIX CODE [--exclusive]` running against an installation: the file is open
// from the constructor (which waits for the tool to say so) until the destructor kills the tool.
class FileHolder {
  public:
    FileHolder(const Installation& installation, std::string_view directory,
               std::string_view prefix, std::string_view code, bool exclusive);
    ~FileHolder();
    FileHolder(const FileHolder&) = delete;
    FileHolder& operator=(const FileHolder&) = delete;

  private:
    pid_t pid_ = -1;
};

}  // namespace corvel::test
