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

}  // namespace

int undo(const std::string& dir, const std::string& prefix, int64_t session, bool dry_run) {
    Locator locator = command_locator(dir, prefix);
    std::string name = database_name(dir, prefix, true);
    bool known = false;
    for (const SessionEntry& s : storage_admin().sessions(locator)) {
        known = known || s.id == session;
    }
    if (!known) {
        std::cerr << "zelio undo: no session " << session << " in the history of " << name << '\n';
        return 1;
    }
    Admin& admin = storage_admin();

    // The session's rewrites without their records first: which files, which records. Their
    // images are read later a slice at a time, so memory stays flat however large the session.
    struct Rewrite {
        int64_t seq;
        size_t file;  // in `files`
        std::string key;
    };
    std::vector<std::pair<std::string, int16_t>> files;
    std::vector<Rewrite> rewrites;
    admin.rewrites(locator, session, 1, kLastSeq, false, [&](const RewriteEntry& r) {
        auto file = std::make_pair(r.code, r.subtype);
        size_t index = std::find(files.begin(), files.end(), file) - files.begin();
        if (index == files.size()) files.push_back(file);
        rewrites.push_back({r.seq, index, r.key});
    });

    // Every file of the session opened first, as a working user opens it: a file held
    // exclusively (a fix running) stops the undo before it has changed anything.
    EngineClient engine(dir, prefix);
    std::vector<std::vector<uint8_t>> blocks;
    for (const auto& [code, subtype] : files) {
        std::vector<uint8_t> block = engine.block(code, subtype);
        char text[1] = {0};
        int16_t result = io_open(block.data(), text);
        std::string table = schema::table_name(code, subtype);
        if (result == ZELIO_HELD_EXCLUSIVE) {
            std::cerr << "zelio undo: file " << table
                      << " is held exclusively by another user (a fix running?); nothing was "
                         "undone, try again when it is free\n";
            return 1;
        }
        if (result != ZELIO_OK) throw Failure(engine_failure("open " + table, result));
        blocks.push_back(std::move(block));
    }

    // A record the session rewrote more than once is as it was before a newer rewrite also when
    // it holds the image before an older one: those images are kept aside (few, as a rule).
    std::vector<size_t> order(rewrites.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    auto record_less = [&](size_t a, size_t b) {
        return std::tie(rewrites[a].file, rewrites[a].key, a) <
               std::tie(rewrites[b].file, rewrites[b].key, b);
    };
    std::sort(order.begin(), order.end(), record_less);
    std::map<std::pair<size_t, std::string>, std::vector<size_t>> of_record;  // only those
    for (size_t k = 0; k + 1 < order.size(); ++k) {
        const Rewrite& a = rewrites[order[k]];
        const Rewrite& b = rewrites[order[k + 1]];
        if (a.file != b.file || a.key != b.key) continue;
        std::vector<size_t>& indices = of_record[{a.file, a.key}];
        if (indices.empty()) indices.push_back(order[k]);
        indices.push_back(order[k + 1]);
    }
    order = {};
    std::map<int64_t, std::optional<std::string>> kept_before;  // by seq
    for (const auto& [record, indices] : of_record) {
        for (size_t i : indices) kept_before[rewrites[i].seq];
    }
    if (!kept_before.empty()) {
        admin.rewrites(locator, session, 1, kLastSeq, true, [&](const RewriteEntry& r) {
            auto it = kept_before.find(r.seq);
            if (it != kept_before.end() && r.before) it->second = padded(*r.before);
        });
    }
    auto as_before_older = [&](size_t i, const std::string& current) {
        auto it = of_record.find({rewrites[i].file, rewrites[i].key});
        if (it == of_record.end()) return false;
        for (size_t j : it->second) {
            if (j >= i) break;
            const std::optional<std::string>& before = kept_before[rewrites[j].seq];
            if (before && *before == current) return true;
        }
        return false;
    };

    Counts counts;
    auto leave = [&](const RewriteEntry& r, const std::string& reason) {
        ++counts.left;
        std::cout << "left " << schema::table_name(r.code, r.subtype) << ' ' << printable_key(r.key)
                  << ": " << reason << '\n';
    };
    auto undo_one = [&](size_t i, const RewriteEntry& r) {
        if (!r.before || !r.after) return leave(r, "no record image kept");
        std::vector<uint8_t>& block = blocks[rewrites[i].file];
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
        } else if (current == before || as_before_older(i, current)) {
            io_unlock(block.data());
            ++counts.already;
        } else if (current != padded(*r.after)) {
            io_unlock(block.data());
            leave(r, "changed since");
        } else if (dry_run) {
            io_unlock(block.data());
            ++counts.restored;
        } else {
            set_record(&block, before);
            result = io_rewrite(block.data());  // commits and releases the lock
            if (result != ZELIO_OK) {
                io_unlock(block.data());
                return leave(r, engine_failure("cannot rewrite", result));
            }
            ++counts.restored;
        }
    };

    // Newest first, a slice of rewrites with their images at a time.
    for (size_t end = rewrites.size(); end > 0;) {
        size_t begin = end > kSlice ? end - kSlice : 0;
        std::vector<RewriteEntry> slice;
        admin.rewrites(locator, session, rewrites[begin].seq, rewrites[end - 1].seq, true,
                       [&](const RewriteEntry& r) { slice.push_back(r); });
        if (slice.size() != end - begin) {
            throw Failure("the history of session " + std::to_string(session) +
                          " changed while it was undone (pruned?); undo it again");
        }
        for (size_t k = slice.size(); k-- > 0;) undo_one(begin + k, slice[k]);
        end = begin;
    }
    for (std::vector<uint8_t>& block : blocks) io_close(block.data());

    std::cout << (dry_run ? "would undo session " : "undid session ") << session << " of " << name
              << ": " << counts.restored << (dry_run ? " would be restored, " : " restored, ")
              << counts.already << " already as before, " << counts.left
              << (dry_run ? " would be left\n" : " left\n");
    return counts.left == 0 ? 0 : 1;
}

}  // namespace zelio::tool
