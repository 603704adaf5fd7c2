#include "connection.h"

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <random>

#include "block.h"
#include "common/paths.h"
#include "trace.h"
#include "zelio32.h"

namespace zelio {
namespace {

constexpr size_t kMaxOpenFiles = 256;
constexpr size_t kMaxPrefix = ZELIO_PREFIX_BUFFER - 1;

int32_t next_open_id() {
    static std::atomic<int32_t> next{1};
    int32_t id = next.fetch_add(1);
    if (id <= 0) {  // after two billion opens: start again at 1
        next = 2;
        id = 1;
    }
    return id;
}

// A check value that a stale or foreign block is unlikely to carry: never 0.
int16_t check_value(int32_t id) {
    static const uint64_t salt = std::random_device{}() | (uint64_t{std::random_device{}()} << 32);
    uint64_t x = (static_cast<uint64_t>(id) ^ salt) * 0x9e3779b97f4a7c15ULL;
    x ^= x >> 29;
    return static_cast<int16_t>(x % 32767 + 1);
}

std::string file_label(const Database::File& f) {
    return trace::printable(f.code) + "/" + std::to_string(f.subtype);
}

std::string who() {
    std::string user = trace::user();
    return user.empty() ? std::string() : "[" + user + "] ";
}

// A whole number from 1 to `most` in the environment variable `name`, else `fallback`; a value
// that is set but is no such number is said in the trace at level 0.
long setting(const char* name, long fallback, long most) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return fallback;
    char* end = nullptr;
    errno = 0;
    const long n = std::strtol(value, &end, 10);
    if (errno == 0 && *end == '\0' && n >= 1 && n <= most) return n;
    trace::line(0, std::string(name) + "=" + trace::printable(value) +
                       " is not a number from 1 to " + std::to_string(most) + ": " +
                       std::to_string(fallback) + " is used");
    return fallback;
}

// The largest group: beyond some hundreds of rewrites a commit costs little more, while the
// rewrites waiting for it (and their log lines) are lost together by a kill.
constexpr long kDefaultGroupSize = 1000;
// The most a group may be set to hold. On SQLite each record of a group stays locked in a slot
// of the database's lock table until the commit, and that table has 8,192 slots for every
// connection to the database; a group that outgrows its share takes the rest of its locks as
// byte locks of the lock file, each one dearer than the last (a walk of 100,000 records in one
// group took 15 times as long as in groups of 1000). On the server each is an advisory lock in
// its shared lock table, of some thousands of entries by default.
constexpr long kMostGroupSize = 4096;
// The oldest group: another connection that wants a record of it, or the database's write lock,
// waits up to this long.
constexpr long kDefaultGroupAgeMs = 25;

}  // namespace

int32_t group_size() {
    static const int32_t size =
        static_cast<int32_t>(setting("ZELIO_GROUP", kDefaultGroupSize, kMostGroupSize));
    return size;
}

std::chrono::milliseconds group_age() {
    static const std::chrono::milliseconds age{
        setting("ZELIO_GROUP_MS", kDefaultGroupAgeMs, 60000)};
    return age;
}

void Connection::prepare() {
    prepared_ = true;
#ifdef ZELIO_TEST_HOOKS
    // Every connection in group mode from the start: the engine's tests run with groups on.
    if (std::getenv("ZELIO_TEST_GROUPS") != nullptr) group_open();
#endif
}

Result Connection::set_directory(const char* directory, const char* prefix) {
    std::string_view dir = trim_trailing_blanks(directory);
    std::string_view pre = trim_trailing_blanks(prefix);
    if (dir.empty() && pre.empty()) return ZELIO_OK;
    if (dir.size() > ZELIO_DIRECTORY_BUFFER || pre.size() > kMaxPrefix) return ZELIO_BAD_ARGUMENT;
    Backend* storage = nullptr;
    Result r = backend(&storage);
    if (r != ZELIO_OK) return r;
    std::string identity;
    r = storage->find(make_locator(dir, pre), &identity);
    if (r != ZELIO_OK) return r;
    selected_ = true;
    directory_text_ = dir;
    prefix_text_ = pre;
    identity_ = std::move(identity);
    backend_ = storage;
    if (trace::enabled(trace::kConnection)) {
        trace::line(trace::kConnection,
                    who() + "connection " + std::to_string(handle_) + " selects " + identity_);
    }
    return ZELIO_OK;
}

void Connection::get_directory(char* directory, int16_t* length, char* prefix) const {
    size_t n = std::min(directory_text_.size(), size_t{ZELIO_DIRECTORY_BUFFER});
    directory_text_.copy(directory, n);
    *length = static_cast<int16_t>(n);
    for (size_t i = 0; i < ZELIO_PREFIX_BUFFER; ++i) {
        prefix[i] = i < prefix_text_.size() ? prefix_text_[i] : '\0';
    }
}

OpenFile* Connection::find(const uint8_t* b) {
    auto it = files_.find(block::open_id(b));
    if (it == files_.end()) return nullptr;
    OpenFile& f = *it->second;
    if (f.check != block::check(b) || f.file->code != block::code(b) ||
        f.file->subtype != block::subtype(b)) {
        return nullptr;
    }
    return &f;
}

Result Connection::open(uint8_t* b, bool exclusive) {
    std::string_view code = block::code(b);
    int16_t subtype = block::subtype(b);
    if (code.empty()) return ZELIO_BAD_ARGUMENT;
    if (!selected_) return ZELIO_NO_DATABASE;

    OpenFile* again = find(b);
    if (again != nullptr && again->database_identity == identity_) {
        Database::File* file = nullptr;
        Result r = again->database->hold(code, subtype, exclusive, &file);
        if (r != ZELIO_OK) return r;
        ++again->opens;
        if (trace::enabled(trace::kFiles)) {
            trace::line(trace::kFiles, who() + "open " + file_label(*file) +
                                           (exclusive ? " exclusive" : "") + " again, " +
                                           std::to_string(again->opens) + " opens");
        }
        return ZELIO_OK;
    }
    if (files_.size() >= kMaxOpenFiles) return ZELIO_NO_ROOM;

    auto it = databases_.find(identity_);
    if (it == databases_.end()) {
        std::unique_ptr<Database> db;
        Result r = Database::open(*backend_, identity_, &db);
        if (r != ZELIO_OK) return r;
        if (grouping()) db->set_grouping(true);
        it = databases_.emplace(identity_, std::move(db)).first;
    }
    Database::File* file = nullptr;
    Result r = it->second->hold(code, subtype, exclusive, &file);
    if (r != ZELIO_OK) {
        forget_database_if_idle(identity_);
        return r;
    }
    auto f = std::make_unique<OpenFile>();
    f->id = next_open_id();
    f->check = check_value(f->id);
    f->database_identity = identity_;
    f->database = it->second.get();
    f->file = file;
    f->opens = 1;
    block::put32(b, ZELIO_OFF_ENGINE_LONG, f->id);
    block::put16(b, ZELIO_OFF_ENGINE_WORD2, f->check);
    if (trace::enabled(trace::kFiles)) {
        trace::line(trace::kFiles, who() + "open " + file_label(*file) +
                                       (exclusive ? " exclusive" : "") + " in " + identity_ +
                                       " on connection " + std::to_string(handle_));
    }
    files_.emplace(f->id, std::move(f));
    return ZELIO_OK;
}

Result Connection::close(OpenFile& f) {
    if (f.walking) f.file->table->end_walk();
    // The file's hold is not given up under rewrites that are not in the database yet.
    if (group_ && group_->database == f.database && f.file->opens == 1) end_group();
    release_record_lock(f);
    f.walking = false;
    if (trace::enabled(trace::kFiles)) {
        trace::line(trace::kFiles, who() + "close " + file_label(*f.file) + " on connection " +
                                       std::to_string(handle_));
    }
    // The file entry outlives this release while this open still counts in it.
    f.database->release(f.file);
    if (--f.opens == 0) {
        std::string identity = f.database_identity;
        files_.erase(f.id);
        forget_database_if_idle(identity);
    }
    return ZELIO_OK;
}

Result Connection::check_holds(bool now) {
    Result first = ZELIO_OK;
    for (auto& [identity, database] : databases_) {
        Result r = database->check_holds(now);
        if (first == ZELIO_OK) first = r;
    }
    return first;
}

Result Connection::maintenance(bool take) {
    if (!selected_) return ZELIO_NO_DATABASE;
    // The hold starts or ends a history session: the group's rows belong to the one before.
    end_group();
    auto it = databases_.find(identity_);
    if (!take) {
        if (it == databases_.end() || !it->second->maintenance()) return ZELIO_OK;
        it->second->release_maintenance();
        history_.erase(identity_);  // the session of the work under the hold ends with it
        forget_database_if_idle(identity_);
        if (trace::enabled(trace::kLocks)) {
            trace::line(trace::kLocks, who() + "maintenance hold of " + identity_ +
                                           " given up on connection " + std::to_string(handle_));
        }
        return ZELIO_OK;
    }
    if (it == databases_.end()) {
        std::unique_ptr<Database> db;
        Result r = Database::open(*backend_, identity_, &db);
        if (r != ZELIO_OK) return r;
        if (grouping()) db->set_grouping(true);
        it = databases_.emplace(identity_, std::move(db)).first;
    }
    const bool held = it->second->maintenance();
    Result r = it->second->hold_maintenance();
    if (r != ZELIO_OK) {
        forget_database_if_idle(identity_);
        return r;
    }
    // The work under the hold is a session of its own: a prune while the hold was free may
    // have removed the connection's earlier session, which must not get rows again.
    if (!held) history_.erase(identity_);
    if (trace::enabled(trace::kLocks)) {
        trace::line(trace::kLocks, who() + "maintenance hold of " + identity_ +
                                       " taken on connection " + std::to_string(handle_));
    }
#ifdef ZELIO_TEST_HOOKS
    if (std::getenv("ZELIO_TEST_STOP_AFTER_MAINTENANCE") != nullptr) raise(SIGSTOP);
#endif
    return ZELIO_OK;
}

Result Connection::history_session(int64_t* id) {
    if (!selected_) return ZELIO_NO_DATABASE;
    end_group();  // the session is stored with its first committed rewrite
    const auto it = history_.find(identity_);
    *id = it != history_.end() ? it->second.id : 0;
    return ZELIO_OK;
}

void Connection::release_all() {
    end_group();
    files_.clear();
    databases_.clear();  // closing each database releases every hold and record lock
    history_.clear();    // later rewrites are a new session
}

void Connection::forget_database_if_idle(const std::string& path) {
    if (group_ && group_->identity == path) return;  // forgotten once the group has ended
    auto it = databases_.find(path);
    if (it != databases_.end() && it->second->idle()) databases_.erase(it);
}

}  // namespace zelio

namespace zelio {

Result Connection::group_open() {
    if (!group_mode_) {
        group_mode_ = true;
        accepted_ = 0;
        if (grouping()) {
            for (auto& [identity, db] : databases_) db->set_grouping(true);
        }
    }
    return ZELIO_OK;
}

Result Connection::group_commit() {
    return end_group();
}

Result Connection::group_close() {
    Result r = end_group();
    if (grouping()) {
        for (auto& [identity, db] : databases_) db->set_grouping(false);
    }
    group_mode_ = false;
    return r;
}

Result Connection::group_outcome(int32_t* number, int16_t* code) {
    if (outcomes_.empty()) return ZELIO_END_OF_FILE;
    *number = outcomes_.front().first;
    *code = outcomes_.front().second;
    outcomes_.pop_front();
    return ZELIO_OK;
}

void Connection::end_group_if_due() {
    if (!group_) return;
    if (group_->count >= group_size() ||
        std::chrono::steady_clock::now() - group_->began >= group_age()) {
        end_group();
    }
}

void Connection::queue_outcome(Result code) {
    outcomes_.emplace_back(++accepted_, code);
}

void Connection::abandon_group(Result why) {
    if (!group_) return;
    group_->database->abandon_group();
    lose_group(why);
}

Result Connection::end_group() {
    if (!group_) return ZELIO_OK;
    // A group is committed only while every hold the caller relies on still stands.
    if (Result r = check_holds(true); r != ZELIO_OK) {
        abandon_group(r);
        return r;
    }
    std::unique_ptr<Group> group = std::move(group_);
    std::vector<Result> outcomes;
    outcomes.reserve(static_cast<size_t>(group->count));
    Result r = group->database->end_group(&outcomes);
    // A storage that says less than it was asked leaves the rest as its answer says.
    outcomes.resize(static_cast<size_t>(group->count), r);
    int64_t not_committed = 0;
    for (size_t i = 0; i < outcomes.size(); ++i) {
        outcomes_.emplace_back(group->first + static_cast<int32_t>(i), outcomes[i]);
        if (outcomes[i] != ZELIO_OK) {
            ++not_committed;
            if (r == ZELIO_OK) r = outcomes[i];
        }
    }
    if (not_committed == group->count) {
        set_back_history(*group);
    } else if (not_committed > 0) {
        // Some of the group is in the database: the session stays stored, and counts only the
        // rewrites that are.
        discount_history(*group, not_committed);
    }
    if (trace::enabled(trace::kRewrites)) {
        trace::line(trace::kRewrites, who() + "group of " + std::to_string(group->count) +
                                          " rewrites in " + group->identity + " ended -> " +
                                          std::to_string(r));
    }
    forget_database_if_idle(group->identity);
    return r;
}

void Connection::lose_group(Result why) {
    if (!group_) return;
    std::unique_ptr<Group> group = std::move(group_);
    group->database->drop_group();
    for (int32_t i = 0; i < group->count; ++i) outcomes_.emplace_back(group->first + i, why);
    set_back_history(*group);
    if (trace::enabled(trace::kRewrites)) {
        trace::line(trace::kRewrites, who() + "group of " + std::to_string(group->count) +
                                          " rewrites in " + group->identity + " lost -> " +
                                          std::to_string(why));
    }
    forget_database_if_idle(group->identity);
}

void Connection::discount_history(const Group& group, int64_t not_committed) {
    auto it = history_.find(group.identity);
    if (it == history_.end()) return;
    it->second.rewrites =
        std::max(group.history_before.rewrites, it->second.rewrites - not_committed);
}

void Connection::set_back_history(const Group& group) {
    auto it = history_.find(group.identity);
    if (it == history_.end()) return;
    // An id the storage has reserved meanwhile stays reserved for this session.
    const int64_t reserved = it->second.reserved;
    it->second = group.history_before;
    it->second.reserved = reserved;
}

}  // namespace zelio
