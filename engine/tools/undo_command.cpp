// undo: the records a session of the history rewrote put back as they were before it, through
// the engine as a working user writes, newest rewrite first, where each still holds exactly what
// the session wrote.
#include <cstdint>
#include <cstring>
#include <iostream>
#include <map>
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

struct Counts {
    int64_t restored = 0, already = 0, left = 0;
};

}  // namespace

int undo(const std::string& dir, const std::string& prefix, int64_t session, bool dry_run) {
    Locator locator = make_locator(dir, prefix);
    std::string name = database_name(dir, prefix, true);
    bool known = false;
    for (const SessionEntry& s : storage_admin().sessions(locator))
        known = known || s.id == session;
    if (!known) {
        std::cerr << "zelio undo: no session " << session << " in the history of " << name << '\n';
        return 1;
    }
    std::vector<RewriteEntry> rewrites;
    storage_admin().rewrites(locator, session, true,
                             [&](const RewriteEntry& r) { rewrites.push_back(r); });

    // Every file of the session opened first, as a working user opens it: a file held
    // exclusively (a fix running) stops the undo before it has changed anything.
    EngineClient engine(dir, prefix);
    std::map<std::pair<std::string, int16_t>, std::vector<uint8_t>> blocks;
    for (const RewriteEntry& r : rewrites) {
        auto file = std::make_pair(r.code, r.subtype);
        if (blocks.count(file) != 0) continue;
        std::vector<uint8_t> block = engine.block(r.code, r.subtype);
        char text[1] = {0};
        int16_t result = io_open(block.data(), text);
        std::string table = schema::table_name(r.code, r.subtype);
        if (result == ZELIO_HELD_EXCLUSIVE) {
            std::cerr << "zelio undo: file " << table
                      << " is held exclusively by another user (a fix running?); nothing was "
                         "undone, try again when it is free\n";
            return 1;
        }
        if (result != ZELIO_OK) throw Failure(engine_failure("open " + table, result));
        blocks.emplace(file, std::move(block));
    }

    // The rewrites of each record, oldest first: a record back at the image before an older
    // rewrite of it is as it was before a newer one as well.
    std::map<std::tuple<std::string, int16_t, std::string>, std::vector<size_t>> of_record;
    for (size_t i = 0; i < rewrites.size(); ++i) {
        of_record[{rewrites[i].code, rewrites[i].subtype, rewrites[i].key}].push_back(i);
    }
    auto as_before = [&](size_t i, const std::string& current) {
        const RewriteEntry& r = rewrites[i];
        for (size_t j : of_record.at({r.code, r.subtype, r.key})) {
            if (j > i) break;
            if (rewrites[j].before && padded(*rewrites[j].before) == current) return true;
        }
        return false;
    };

    Counts counts;
    auto leave = [&](const RewriteEntry& r, const std::string& reason) {
        ++counts.left;
        std::cout << "left " << schema::table_name(r.code, r.subtype) << ' ' << printable_key(r.key)
                  << ": " << reason << '\n';
    };
    for (size_t i = rewrites.size(); i-- > 0;) {
        const RewriteEntry& r = rewrites[i];
        if (!r.before || !r.after) {
            leave(r, "no record image kept");
            continue;
        }
        std::vector<uint8_t>& block = blocks.at({r.code, r.subtype});
        set_record(&block, padded(r.key));
        int16_t result = io_start(block.data(), 0, 0, ZELIO_START_NOT_BELOW);
        if (result == ZELIO_OK) result = io_next(block.data(), 1);
        if (result == ZELIO_LOCKED) {
            leave(r, "locked by another user");
            continue;
        }
        if (result == ZELIO_END_OF_FILE) {
            leave(r, "removed");
            continue;
        }
        if (result != ZELIO_OK) {
            leave(r, engine_failure("cannot fetch", result));
            continue;
        }
        std::string current = record_of(block);
        if (current.compare(0, r.key.size(), r.key) != 0) {
            io_unlock(block.data());
            leave(r, "removed");
            continue;
        }
        if (as_before(i, current)) {
            io_unlock(block.data());
            ++counts.already;
            continue;
        }
        if (current != padded(*r.after)) {
            io_unlock(block.data());
            leave(r, "changed since");
            continue;
        }
        if (dry_run) {
            io_unlock(block.data());
            ++counts.restored;
            continue;
        }
        set_record(&block, padded(*r.before));
        result = io_rewrite(block.data());  // commits and releases the lock
        if (result != ZELIO_OK) {
            io_unlock(block.data());
            leave(r, engine_failure("cannot rewrite", result));
            continue;
        }
        ++counts.restored;
    }
    for (auto& [file, block] : blocks) io_close(block.data());

    std::cout << (dry_run ? "would undo session " : "undid session ") << session << " of " << name
              << ": " << counts.restored << (dry_run ? " would be restored, " : " restored, ")
              << counts.already << " already as before, " << counts.left
              << (dry_run ? " would be left\n" : " left\n");
    return counts.left == 0 ? 0 : 1;
}

}  // namespace zelio::tool
