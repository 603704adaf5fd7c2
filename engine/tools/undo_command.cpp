// undo: the records a session of the history rewrote put back as they were before it, through
// the engine as a working user writes, newest rewrite first, where each still holds exactly what
// the session wrote.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "common/paths.h"
#include "common/result_text.h"
#include "common/schema.h"
#include "tools/commands.h"
#include "tools/engine_client.h"
#include "tools/printable.h"
#include "zelio32.h"

namespace zelio::tool {
namespace {

std::string padded(std::string_view record) {
    std::string out(record.substr(0, ZELIO_RECORD_SIZE));
    out.resize(ZELIO_RECORD_SIZE, ' ');
    return out;
}

std::string record_of(const std::vector<uint8_t>& block) {
    return std::string(reinterpret_cast<const char*>(block.data() + ZELIO_OFF_RECORD),
                       ZELIO_RECORD_SIZE);
}

void set_record(std::vector<uint8_t>* block, const std::string& record) {
    std::memcpy(block->data() + ZELIO_OFF_RECORD, record.data(), ZELIO_RECORD_SIZE);
}

// Rewrites whose images are in memory at once.
constexpr size_t kSlice = 1000;
constexpr int64_t kLastSeq = INT64_MAX;

struct Counts {
    int64_t restored = 0, already = 0, left = 0;
};

// One undo of one session, in the steps run() names.
class Undo {
  public:
    Undo(const std::string& dir, const std::string& prefix, int64_t session, bool dry_run)
        : locator_(command_locator(dir, prefix)),
          name_(database_name(dir, prefix, true)),
          admin_(storage_admin()),
          engine_(dir, prefix),
          session_(session),
          dry_run_(dry_run) {}

    int run() {
        if (!take_maintenance_hold()) return 1;
        const int64_t count = rewrite_count();
        if (count < 0) {
            std::cerr << "zelio undo: no session " << session_ << " in the history of " << name_
                      << '\n';
            return 1;
        }
        find_files();
        if (!open_files()) return 1;
        find_repeated();
        undo_newest_first(count);
        for (std::vector<uint8_t>& block : blocks_) io_close(block.data());
        report();
        return counts_.left == 0 ? 0 : 1;
    }

  private:
    // The maintenance hold first: no fix, prune or other undo of the database runs while this
    // one reads the session and puts its records back.
    bool take_maintenance_hold() {
        int16_t held = engine_.maintenance(true);
        if (held == ZELIO_OK) return true;
        if (held != ZELIO_HELD_EXCLUSIVE) throw Failure(engine_failure("maintenance hold", held));
        std::cerr << "zelio undo: " << name_
                  << " is being fixed, undone or pruned by another program (" << held << ' '
                  << result_text(held) << "); nothing was undone, try again when it has ended\n";
        return false;
    }

    // The session's count of rewrites, -1 when the history has no such session.
    int64_t rewrite_count() {
        int64_t count = -1;
        for (const SessionEntry& s : admin_.sessions(locator_)) {
            if (s.id == session_) count = s.rewrites;
        }
        return count;
    }

    // The index of the rewrite's file in files_, added when it is new.
    size_t file_of(const RewriteEntry& r) {
        auto file = std::make_pair(r.code, r.subtype);
        size_t index = std::find(files_.begin(), files_.end(), file) - files_.begin();
        if (index == files_.size()) files_.push_back(file);
        return index;
    }

    // Which files the session rewrote: one pass over its rows without their records.
    void find_files() {
        admin_.rewrites(locator_, session_, 1, kLastSeq, false,
                        [&](const RewriteEntry& r) { file_of(r); });
    }

    // Every file of the session opened first, as a working user opens it: a file held
    // exclusively stops the undo before it has changed anything.
    bool open_files() {
        for (const auto& [code, subtype] : files_) {
            std::vector<uint8_t> block = engine_.block(code, subtype);
            char text[1] = {0};
            int16_t result = io_open(block.data(), text);
            std::string table = schema::table_name(code, subtype);
            if (result == ZELIO_HELD_EXCLUSIVE) {
                std::cerr << "zelio undo: file " << table
                          << " is held exclusively by another user; nothing was undone, try "
                             "again when it is free\n";
                return false;
            }
            if (result != ZELIO_OK) throw Failure(engine_failure("open " + table, result));
            blocks_.push_back(std::move(block));
        }
        return true;
    }

    // A record the session rewrote more than once is as it was before a newer rewrite also when
    // it holds the image before an older one: the storage names those rewrites (few, as a rule),
    // and only their images before are kept.
    void find_repeated() {
        admin_.repeated_rewrites(locator_, session_, [&](const RewriteEntry& r) {
            repeated_[{file_of(r), r.key}].emplace_back(
                r.seq, r.before ? std::optional<std::string>(padded(*r.before)) : std::nullopt);
        });
    }

    bool as_before_older(int64_t seq, size_t file, const std::string& key,
                         const std::string& current) const {
        auto it = repeated_.find({file, key});
        if (it == repeated_.end()) return false;
        for (const auto& [older, before] : it->second) {
            if (older >= seq) break;
            if (before && *before == current) return true;
        }
        return false;
    }

    void leave(const RewriteEntry& r, const std::string& reason) {
        ++counts_.left;
        std::cout << "left " << schema::table_name(r.code, r.subtype) << ' ' << printable_key(r.key)
                  << ": " << reason << '\n';
    }

    void undo_one(const RewriteEntry& r) {
        if (!r.before || !r.after) return leave(r, "no record image kept");
        const size_t file = file_of(r);
        std::vector<uint8_t>& block = blocks_[file];
        set_record(&block, padded(r.key));
        int16_t result = io_start(block.data(), 0, 0, ZELIO_START_NOT_BELOW);
        if (result == ZELIO_OK) result = io_next(block.data(), 1);
        if (result == ZELIO_LOCKED) return leave(r, "locked by another user");
        if (result == ZELIO_END_OF_FILE) return leave(r, "removed");
        if (result != ZELIO_OK) return leave(r, engine_failure("cannot fetch", result));
        std::string current = record_of(block);
        const std::string before = padded(*r.before);
        if (current.compare(0, r.key.size(), r.key) != 0) {
            io_unlock(block.data());
            leave(r, "removed");
        } else if (current == before || as_before_older(r.seq, file, r.key, current)) {
            io_unlock(block.data());
            ++counts_.already;
        } else if (current != padded(*r.after)) {
            io_unlock(block.data());
            leave(r, "changed since");
        } else if (dry_run_) {
            io_unlock(block.data());
            ++counts_.restored;
        } else {
            set_record(&block, before);
            result = io_rewrite(block.data());  // commits and releases the lock
            if (result != ZELIO_OK) {
                io_unlock(block.data());
                return leave(r, engine_failure("cannot rewrite", result));
            }
            ++counts_.restored;
        }
    }

    // Newest first, a slice of rewrites with their images at a time: the session's seqs run
    // from 1 to its count without gaps.
    void undo_newest_first(int64_t count) {
        for (int64_t end = count; end > 0;) {
            const int64_t begin = std::max<int64_t>(1, end - static_cast<int64_t>(kSlice) + 1);
            std::vector<RewriteEntry> slice;
            slice.reserve(static_cast<size_t>(end - begin + 1));
            admin_.rewrites(locator_, session_, begin, end, true,
                            [&](const RewriteEntry& r) { slice.push_back(r); });
            if (static_cast<int64_t>(slice.size()) != end - begin + 1) {
                throw Failure("the history of session " + std::to_string(session_) +
                              " changed while it was undone; undo it again");
            }
            for (size_t k = slice.size(); k-- > 0;) undo_one(slice[k]);
            end = begin - 1;
        }
    }

    void report() const {
        std::cout << (dry_run_ ? "would undo session " : "undid session ") << session_ << " of "
                  << name_ << ": " << counts_.restored
                  << (dry_run_ ? " would be restored, " : " restored, ") << counts_.already
                  << " already as before, " << counts_.left
                  << (dry_run_ ? " would be left\n" : " left\n");
    }

    const Locator locator_;
    const std::string name_;
    Admin& admin_;
    EngineClient engine_;
    const int64_t session_;
    const bool dry_run_;
    std::vector<std::pair<std::string, int16_t>> files_;  // by the index file_of gives
    std::vector<std::vector<uint8_t>> blocks_;            // an open of each, by that index
    std::map<std::pair<size_t, std::string>,
             std::vector<std::pair<int64_t, std::optional<std::string>>>>
        repeated_;
    Counts counts_;
};

}  // namespace

int undo(const std::string& dir, const std::string& prefix, int64_t session, bool dry_run) {
    return Undo(dir, prefix, session, dry_run).run();
}

}  // namespace zelio::tool
