// One engine connection: its database selection, the databases it works in and the files it
// has open. Calls on a connection are serialised by its mutex; the entry points take it.
#pragma once

#include <string.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "database.h"

namespace zelio {

// The most rewrites a commit group holds (ZELIO_GROUP) and the longest it stays open
// (ZELIO_GROUP_MS), read once per process.
int32_t group_size();
std::chrono::milliseconds group_age();

// One open of a file through a block: the block names it by id and check value in its
// engine-owned members. Opening again through the same block counts another open of it.
struct OpenFile {
    int32_t id = 0;
    int16_t check = 0;
    std::string database_identity;
    Database* database = nullptr;
    Database::File* file = nullptr;
    int opens = 0;

    bool walking = false;
    bool walk_inclusive = false;  // the next fetch may return `walk_position` itself
    std::string walk_position;
    // The key that probably follows walk_position, read with the last record: a lock-1 fetch
    // locks it before reading and checks it under the lock, saving a read of its own.
    bool predicted = false;
    std::string prediction;
    uint64_t prediction_lock = 0;  // Database::lock_key_of(prediction) while predicted
    bool has_current = false;
    std::string current_key;  // as stored
    bool locked = false;
    uint64_t lock_key = 0;

    std::string key_scratch, record_scratch, following_scratch;  // reused: no allocation per call

    OpenFile() = default;
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    // The last record read may hold a password (UID): overwritten when the file is closed.
    ~OpenFile() {
        record_scratch.resize(record_scratch.capacity());
        ::explicit_bzero(record_scratch.data(), record_scratch.size());
    }
};

class Connection {
  public:
    explicit Connection(int16_t handle) : handle_(handle) {}
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection() { release_all(); }

    std::mutex& mutex() { return mutex_; }
    int16_t handle() const { return handle_; }
    bool prepared() const { return prepared_; }
    void prepare();

    // Selects the database of later opens, as the process's storage resolves it
    // (storage/backend.h). ZELIO_NO_DATABASE (selection unchanged) when there is no database
    // there; ZELIO_IO_ERROR when the storage choice is refused or the storage fails;
    // ZELIO_BAD_ARGUMENT for a directory longer than ZELIO_DIRECTORY_BUFFER or a prefix longer than
    // 3, which io_getDirectory could not report.
    Result set_directory(const char* directory, const char* prefix);
    // The selection as given (without trailing blanks); empty texts when there is none.
    void get_directory(char* directory, int16_t* length, char* prefix) const;

    // The open named by the block's engine members, checked against this connection's table:
    // nullptr unless id, check value, file code and sub-type all match a live open.
    OpenFile* find(const uint8_t* block);

    Result open(uint8_t* block, bool exclusive);
    Result close(OpenFile& file);
    Result read(uint8_t* block, OpenFile& file);
    Result start(uint8_t* block, OpenFile& file, int16_t mode);
    Result next(uint8_t* block, OpenFile& file, int16_t lock);
    Result rewrite(uint8_t* block, OpenFile& file);
    Result unlock(OpenFile& file);
    Result endstart(OpenFile& file);

    // Takes or gives up the maintenance hold on the selected database (io_maintenance).
    Result maintenance(bool take);
    // The id of this connection's history session in the selected database (io_historySession):
    // 0 while it has stored none there. Ends the open group first.
    Result history_session(int64_t* id);

    // Commit groups (zelio32.h: io_groupOpen, io_groupCommit, io_groupClose, io_groupOutcome).
    Result group_open();
    Result group_commit();
    Result group_close();
    // The next outcome waiting; ZELIO_END_OF_FILE when none does.
    Result group_outcome(int32_t* number, int16_t* code);
    // Ends the open group once it holds group_size() rewrites or is group_age() old: called at
    // the start of every call on the connection.
    void end_group_if_due();

    // Closes every file, lock and walk and every database of the connection; the connection
    // and its selection stay.
    void release_all();

    // Database::check_holds of every database the connection works in: the first failure.
    Result check_holds(bool now);

  private:
    // The steps of next(): the walk's next record into the file's key and record scratch,
    // unlocked, or locked first and then read;
    Result next_unlocked(OpenFile& file);
    Result next_locked(OpenFile& file);
    // after a refusal: LOCKED when the refused record is still the next one, OK when another
    // one is (expected now), or the storage's error;
    Result confirm_refusal(OpenFile& file);
    // the record locked and read is the walk's current one now, and the following one is
    // expected next.
    void keep_lock(OpenFile& file, uint64_t lock_key, bool has_following);
    void release_record_lock(OpenFile& file);
    void become_current(uint8_t* block, OpenFile& file, const std::string& key,
                        const std::string& record);
    void forget_database_if_idle(const std::string& path);

    // The group of rewrites not yet committed, open in one database.
    struct Group {
        Database* database = nullptr;
        std::string identity;
        int32_t first = 0;  // the number of its first rewrite
        int32_t count = 0;  // rewrites accepted
        std::chrono::steady_clock::time_point began;
        // The connection's history session in that database as it was when the group began: set
        // back when the group is not committed, so the next rewrite's row follows the last one
        // in the database.
        HistorySession history_before;
    };
    // Commits the open group, if any, and queues its outcomes: ZELIO_OK when there was none or
    // all of it is committed, else the failure.
    Result end_group();
    // After a rewrite's failure lost the open group: each of its rewrites is reported as not
    // done with `why`.
    void lose_group(Result why);
    // The open group ended with nothing of it committed, its rewrites reported with `why`.
    void abandon_group(Result why);
    // The history session back to what it was before a group that is not in the database.
    void set_back_history(const Group& group);
    // The history session after a group of which `not_committed` rewrites are not in the
    // database and the others are.
    void discount_history(const Group& group, int64_t not_committed);
    // The outcome of the next accepted rewrite.
    void queue_outcome(Result code);

    // Whether rewrites are committed in groups of more than one: group mode, and groups larger
    // than one rewrite (ZELIO_GROUP).
    bool grouping() const { return group_mode_ && group_size() > 1; }

    bool group_mode_ = false;
    int32_t accepted_ = 0;  // rewrites accepted since group_open()
    std::unique_ptr<Group> group_;
    std::deque<std::pair<int32_t, Result>> outcomes_;

    std::mutex mutex_;
    const int16_t handle_;
    bool prepared_ = false;
    bool selected_ = false;
    std::string directory_text_, prefix_text_, identity_;
    Backend* backend_ = nullptr;                                  // with the selection
    std::map<std::string, std::unique_ptr<Database>> databases_;  // by identity
    std::map<int32_t, std::unique_ptr<OpenFile>> files_;          // by open id
    // The history session in each database this connection has worked in, by identity: kept
    // while its files are closed and opened again, until release_all().
    std::map<std::string, HistorySession> history_;
};

}  // namespace zelio
