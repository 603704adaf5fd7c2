// Whole databases as the admin tool sees them: made, listed, filled, read out and copied. Each
// storage kind brings one (Backend::admin()). Failures are AdminError exceptions whose text
// carries the storage's own reason; none leaves a half-made database or a half-loaded file.
//
// Copying a database from one storage to another is create() on the target, then dump() of each
// file of the source into the target's Writer, then commit().
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "storage/backend.h"

namespace zelio {

class AdminError : public std::runtime_error {
  public:
    enum class Kind {
        kFailed,        // the storage refused; the text says why
        kNoDatabase,    // the locator selects no database
        kExists,        // the target of create() or backup() exists already
        kDuplicateKey,  // Writer::insert: the file has a record with that key
        kMoved,         // the SQLite file was copied to a server and is marked moved
    };
    explicit AdminError(const std::string& text) : AdminError(Kind::kFailed, text) {}
    AdminError(Kind kind, const std::string& text, std::string key = {})
        : std::runtime_error(text), kind_(kind), key_(std::move(key)) {}
    Kind kind() const { return kind_; }
    // kDuplicateKey: the key that the file has already, as given to Writer::insert.
    const std::string& key() const { return key_; }

  private:
    Kind kind_;
    std::string key_;
};

// A file of a database: its code, sub-type and key length.
struct FileDef {
    std::string code;
    int16_t subtype = 0;
    int key_length = 0;
};

// A file as files() lists it: with its record count, or none when its table is missing.
struct FileEntry {
    FileDef def;
    std::optional<int64_t> records;
};

// A session of the history (storage/history.h) with its count of rewrites.
struct SessionEntry {
    int64_t id = 0;
    std::string began;
    std::string user_id, os_user, host, program;
    int64_t pid = 0;
    int64_t rewrites = 0;
};

// A rewrite of the history. `before` and `after` are empty optionals for a rewrite recorded
// without images, and when they were not asked for.
struct RewriteEntry {
    int64_t seq = 0;
    std::string time;
    std::string code;
    int16_t subtype = 0;
    std::string key;
    std::optional<std::string> before, after;
};

// A Writer reports a failed insert at the latest this many inserts after it (or at commit()).
inline constexpr size_t kWriterReportDelay = 1000;

// Records going into a database in one transaction. Nothing is stored before commit(); a
// writer destroyed without it leaves the database as it was (and create() leaves none). A writer
// may send its records in batches, so a failure of one insert may be reported by a later insert
// or by commit(); after any failure the writer accepts nothing more and stores nothing.
class Writer {
  public:
    Writer() = default;
    virtual ~Writer() = default;
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // Adds the record `record` (stored as given: the caller trims trailing blanks) under `key`
    // (the first key_length bytes of the blank-padded record) to `file`.
    // AdminError kDuplicateKey (with that key) when the file already has that key, kFailed
    // otherwise.
    virtual void insert(const FileDef& file, std::string_view key, std::string_view record) = 0;
    // Makes everything inserted (and for create() the database itself) visible at once. Throws
    // as insert() does for a record still unsent.
    virtual void commit() = 0;
};

class Admin {
  public:
    Admin() = default;
    virtual ~Admin() = default;
    Admin(const Admin&) = delete;
    Admin& operator=(const Admin&) = delete;

    // How messages name the database of `locator` (SQLite: the file's path). When
    // `must_exist`, AdminError kNoDatabase unless it exists; kFailed for a locator that can
    // name no database at all.
    virtual std::string where(const Locator& locator, bool must_exist) = 0;

    // A new database with `files`, empty; records may be inserted before commit(). kExists
    // when there is one already; it is never replaced.
    virtual std::unique_ptr<Writer> create(const Locator& locator,
                                           std::span<const FileDef> files) = 0;
    // The files of the database in the order they were made.
    virtual std::vector<FileEntry> files(const Locator& locator) = 0;
    // The file (code, subtype), or nothing when the database has none.
    virtual std::optional<FileDef> file(const Locator& locator, std::string_view code,
                                        int16_t subtype) = 0;
    // A writer adding records to the existing files of the database.
    virtual std::unique_ptr<Writer> load(const Locator& locator) = 0;
    // Every record of `file` as stored, in key order, from one snapshot.
    virtual void dump(
        const Locator& locator, const FileDef& file,
        const std::function<void(std::string_view key, std::string_view record)>& each) = 0;
    // A consistent copy of the whole database into `destination` (for SQLite a new file),
    // taken while others go on working. kExists when the destination exists.
    virtual void backup(const Locator& locator, const std::string& destination) = 0;
    // A new database of this storage as the file `path` (any name) with `files`, empty, as
    // create() makes one: it gets its name only at commit(). kExists when `path` exists; it is
    // never replaced. kFailed for a storage whose databases are no files.
    virtual std::unique_ptr<Writer> create_file(const std::string& path,
                                                std::span<const FileDef> files);

    // The sessions of the database's history, oldest first; none when the database has never
    // recorded one (its history tables may not exist yet).
    virtual std::vector<SessionEntry> sessions(const Locator& locator) = 0;
    // The rewrites of session `session` whose seq lies in [first, last], in the order they were
    // made (seq), with their records when `images`, from one snapshot. Nothing for a session the
    // history does not hold.
    void rewrites(const Locator& locator, int64_t session, int64_t first, int64_t last, bool images,
                  const std::function<void(const RewriteEntry&)>& each) {
        list_rewrites(locator, session, first, last, images, false, each);
    }
    // The rewrites of session `session` of the records it rewrote more than once (the same
    // code, sub-type and key), with their records, in seq order, from one snapshot. The storage
    // finds them, so that a caller never holds the whole session to look for them.
    void repeated_rewrites(const Locator& locator, int64_t session,
                           const std::function<void(const RewriteEntry&)>& each) {
        list_rewrites(locator, session, 1, INT64_MAX, true, true, each);
    }
    // Removes, in one transaction, every session that began before `before` (a time in the
    // history's form, or a prefix of one such as "2026-12-01") with its rewrites. The number of
    // sessions removed.
    virtual int64_t prune(const Locator& locator, std::string_view before) = 0;

    // Where `zelio copy --to postgresql` moved the database (SQLite files only; see
    // storage/sqlite/sqlite_backend.h). Every other operation refuses a moved database with kMoved.
    virtual std::optional<MovedMark> moved(const Locator&) { return std::nullopt; }
    // Marks the database moved to `mark.target` at commit(). Until then the writer holds the
    // database's write lock, so that nobody changes it while it is copied; it takes no records.
    virtual std::unique_ptr<Writer> mark_moved(const Locator& locator, const MovedMark& mark);
    // Replaces every file of the database marked moved with `files`, empty, and removes the mark:
    // all at commit(), in one transaction. Its history stays.
    virtual std::unique_ptr<Writer> replace_moved(const Locator& locator,
                                                  std::span<const FileDef> files);

  protected:
    // rewrites() (every rewrite from `first` to `last`) and repeated_rewrites() (only those of
    // records rewritten more than once, always with their records) in one query of the storage.
    virtual void list_rewrites(const Locator& locator, int64_t session, int64_t first, int64_t last,
                               bool images, bool repeated_only,
                               const std::function<void(const RewriteEntry&)>& each) = 0;
};

inline std::unique_ptr<Writer> Admin::create_file(const std::string&, std::span<const FileDef>) {
    throw AdminError("only a storage of database files makes one");
}

inline std::unique_ptr<Writer> Admin::mark_moved(const Locator&, const MovedMark&) {
    throw AdminError("only a database file is marked as moved");
}
inline std::unique_ptr<Writer> Admin::replace_moved(const Locator&, std::span<const FileDef>) {
    throw AdminError("only a database file is marked as moved");
}

}  // namespace zelio
