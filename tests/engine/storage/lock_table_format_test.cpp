// What every process computes to find a record's lock in the shared lock table: two engines
// that compute it differently would lock the same record in different places. These values are
// the format of LockTable::kVersion; a change to them fails here and needs a new version.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "storage/locks.h"
#include "storage/sqlite/lock_table.h"

namespace {

using namespace std::string_literals;

TEST(LockTableFormatTest, RecordKeysAndHomeSlotsAreThoseOfVersionOne) {
    ASSERT_EQ(zelio::LockTable::kVersion, 1u) << "a new version pins its own values here";
    const struct {
        std::string table, key;
        uint64_t record_key;
        uint32_t home, home_of_61;  // in a table of kSlots slots, and of 61
    } cases[] = {
        {"CODE", "K0000001   ", 0x15ec79c53a2986c3ULL, 3193, 60},
        // Windows-1252 bytes, a NUL and 0xFF: the key is bytes, not a C string.
        {"PL_1", "\xC9t\0\xFF"s, 0xd9e30bbdbd5a461eULL, 779, 6},
        {"", "", 0xb592e14497bfdf2aULL, 4833, 42},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.table + "|" + c.key);
        const uint64_t key = zelio::record_key(c.table, c.key);
        EXPECT_EQ(key, c.record_key);
        EXPECT_EQ(zelio::LockTable::home_slot(key, zelio::LockTable::kSlots), c.home);
        EXPECT_EQ(zelio::LockTable::home_slot(key, 61), c.home_of_61);
    }
    // The table and the key are kept apart: moving a byte from one to the other is another lock.
    EXPECT_NE(zelio::record_key("PL", "1234"), zelio::record_key("PL1", "234"));
}

}  // namespace
