// The storage factory: how a directory text and a prefix name a database, and the storage kinds
// that can keep one. Each kind is one Backend; the process uses the one its configuration
// chooses (backend()). Everything a kind needs to know of its own medium (file names, SQL,
// client libraries) stays behind its Backend.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "storage/locks.h"
#include "storage/storage.h"

namespace zelio {

class Admin;

// The storage-neutral name of a database, both texts in Windows-1252 as the engine takes them
// (a DB record's bytes): the directory as the engine normalises it and the prefix without its
// trailing blanks. Each storage resolves it its own way; the SQLite storage names its file in
// UTF-8, the file system's encoding, and the server's catalogue keys on the UTF-8 form too, so
// one name typed in UTF-8 and stored in Windows-1252 selects one database on both.
//
// The directory is normalised as a path is read by the file system, without looking at it:
// trailing blanks removed, '\' read as '/', repeated separators, "." segments and a trailing
// separator dropped ("dbs\.\legal\" is "dbs/legal", "." and "./" are ""). Letter case stays as
// it is, for the file systems this runs on tell it apart. ".." stays: what it climbs to depends
// on links that only the file system knows.
struct Locator {
    std::string directory;
    std::string prefix;
};
Locator make_locator(std::string_view directory, std::string_view prefix);
// The directory part of make_locator.
std::string normalised_directory(std::string_view directory);

// A database file that `zelio copy --to postgresql` has copied to a server carries one row in
// its table zelio_moved(target TEXT, at TEXT): the copy's target as that copy named it
// ("postgresql:DIR|PREFIX on HOST:PORT/DATABASE") and when (UTC). The engine on SQLite then
// selects no database there and says where it went, so that nobody fixes a stale copy;
// `zelio copy --to sqlite` writes the server's records back into it and removes the row.
struct MovedMark {
    std::string target;
    std::string at;
};
inline constexpr std::string_view kMovedTable = "zelio_moved";

// One kind of storage. One object per kind and process, used from any thread.
class Backend {
  public:
    Backend() = default;
    virtual ~Backend() = default;
    Backend(const Backend&) = delete;
    Backend& operator=(const Backend&) = delete;

    // "sqlite", "postgresql": the name ZELIO_STORAGE and zelio.conf use.
    virtual std::string_view name() const = 0;

    // The database that `locator` selects, as a text that is equal for two locators exactly
    // when they select the same database, into *identity. It names the database in trace lines
    // and messages and is what open() takes. ZELIO_NO_DATABASE when the locator selects none
    // (*identity unchanged); another code, with its reason traced, when the storage fails.
    virtual Result find(const Locator& locator, std::string* identity) = 0;

    // The locks and the storage of one connection on the database `identity` (from find()).
    // The caller keeps *locks alive for as long as *storage lives. Codes as Database::open
    // says; on failure nothing stays open and both pointers are unchanged.
    virtual Result open(const std::string& identity, std::unique_ptr<Locks>* locks,
                        std::unique_ptr<Storage>* storage) = 0;

    // The whole-database operations of the admin tool on this storage.
    virtual std::unique_ptr<Admin> admin() = 0;
};

// Which storage the process uses and who said so.
struct StorageChoice {
    std::string name;    // "sqlite" or "postgresql"
    std::string source;  // "ZELIO_STORAGE", "<file>:<line>", or "the default"
};

// The storage named by `environment` (the value of $ZELIO_STORAGE; null or empty for none), else
// by the line "storage = NAME" of the configuration file `config_path`, else SQLite. A missing
// file chooses nothing; the file is not read when the environment names a storage.
//
// The file holds "key = value" lines, blank lines and '#' comments; "storage" is its only key.
// It never holds a password: a database server's client finds those in its own files.
// False with the reason in *error for a name other than "sqlite" or "postgresql", an unknown
// key, a line that is no setting or a second storage line (each with file:line), or a file
// that exists but cannot be read.
bool choose_storage(const char* environment, const std::string& config_path, StorageChoice* choice,
                    std::string* error);

// The configuration file of the data root: $ZELIO_DATA_ROOT/zelio.conf, or zelio.conf in the
// current directory when ZELIO_DATA_ROOT is unset or empty.
std::string config_path();

// The backend of `choice` into *out (the SQLite files or the PostgreSQL server). False with the
// reason in *error when `choice` names neither.
bool find_backend(const StorageChoice& choice, Backend** out, std::string* error);

// The backend of this process. The choice is made once, at the first call, from the
// environment and the configuration file as they are then; every later call answers the same,
// so a process never works on two storages. ZELIO_IO_ERROR when the choice is refused (an unknown
// storage, a bad configuration file): the reason goes to the trace at level 0 on every such call,
// and into *reason when given.
Result backend(Backend** out, std::string* reason = nullptr);

}  // namespace zelio
