// The record layer against the real engine on SQLite in a temporary directory.
#include <gtest/gtest.h>

#include "io/engine.h"
#include "io/field_access.h"
#include "io/file_table.h"
#include "io/record_ops.h"
#include "tests/support/engines.h"
#include "tests/support/recording_ui.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_database.h"

namespace corvel {
namespace {

using test::make_record;
using test::Placed;

// CODE records as these tests lay them out: an 11-character key, a description, a number and a
// date.
const FieldInfo kCodeKey{0, 11, kText, 1, kCodeFile, L""};
const FieldInfo kCodeText{11, 30, kText, 1, kCodeFile, L""};
const FieldInfo kCodeCount{41, 6, kNumeric, 1, kCodeFile, L""};
const FieldInfo kCodeDate{47, 4, kDate, 1, kCodeFile, L""};
const FieldInfo kPlKey{0, 5, kText, 1, 0, L""};

std::string code_record(const std::string& key, const std::string& text, const std::string& count,
                        const std::string& date) {
    return make_record({{0, key}, {11, text}, {41, count}, {47, date}});
}

class RealEngineTest : public testing::Test {
  protected:
    void SetUp() override {
        if (!real_.available()) GTEST_SKIP() << real_.why_not();
        reset_file_table();
        test::create_database(
            dir_.path(), "tst",
            {{"CODE",
              0,
              11,
              {code_record("S1", "Seven years", "000007", "\x14\x06\x0c\x1f"),
               code_record("A1", "Permanent \xe9", "000000", std::string(4, '\0')),
               code_record("M1", "Three months", "000003", "\x14\x07\x01\x01")}},
             {"MATR", 0, 5, {make_record({{0, "00001"}})}},
             {"PL", 0, 5, {make_record({{0, "PL0"}})}},
             {"PL", 1, 5, {make_record({{0, "PL1"}})}},
             {"PL", 2, 5, {make_record({{0, "PL2"}})}}});
        vb_io_init_files();
        vb_io_connect(0, handle_);
        ASSERT_EQ(vb_io_erc, 0);
        vb_io_setup(handle_);
        ASSERT_EQ(vb_io_erc, 0);
        vb_io_setDirectory(handle_, dir_.path().wstring(), L"tst");
        ASSERT_EQ(vb_io_erc, 0);
    }

    void TearDown() override {
        if (!real_.available()) return;
        vb_io_appTerminate();
        vb_io_disconnect(0, handle_);
        reset_file_table();
    }

    std::vector<std::wstring> walk(int16_t file_no, const FieldInfo& key, int16_t lock) {
        std::vector<std::wstring> keys;
        vb_io_blank_record(file_no);
        vb_io_start(file_no, 0, 0, kStartFromKey);
        if (vb_io_erc != 0) return keys;
        for (vb_io_next(file_no, lock); vb_io_erc == 0; vb_io_next(file_no, lock)) {
            keys.push_back(get_text(key));
            if (lock != 0) vb_io_unlock(file_no);
        }
        walk_end_ = vb_io_erc;
        vb_io_endstart(file_no);
        return keys;
    }

    test::RecordingUserInterface ui_;
    test::TempDir dir_;
    test::RealEngine real_;
    int16_t handle_ = -1;
    int16_t walk_end_ = 0;  // what the last fetch of walk() answered
};

TEST_F(RealEngineTest, ReadsByKey) {
    vb_io_open(kCodeFile);
    ASSERT_EQ(vb_io_erc, 0);
    EXPECT_EQ(file_block(kCodeFile).connection, handle_);

    vb_io_blank_record(kCodeFile);
    vb_io_set_field(kCodeKey, std::wstring(L"S1"));
    vb_io_read(kCodeFile, 0, 0);
    ASSERT_EQ(vb_io_erc, 0);
    FieldValue value;
    vb_io_get_field(kCodeText, value);
    EXPECT_EQ(value, FieldValue(std::wstring(L"Seven years")));
    vb_io_get_field(kCodeCount, value);
    EXPECT_EQ(value, FieldValue(int32_t{7}));
    vb_io_get_field(kCodeDate, value);
    EXPECT_EQ(value, FieldValue(Date{2006, 12, 31}));

    vb_io_set_field(kCodeKey, std::wstring(L"A1"));
    vb_io_read(kCodeFile, 0, 0);
    ASSERT_EQ(vb_io_erc, 0);
    EXPECT_EQ(get_text(kCodeText), L"Permanent \u00e9");
    vb_io_get_field(kCodeDate, value);
    EXPECT_EQ(value, FieldValue(std::wstring(L" ")));
    // The rest of the buffer is blanks: nothing of the earlier record survives.
    EXPECT_EQ(file_block(kCodeFile).record.substr(51), std::wstring(kRecordLength - 51, L' '));

    vb_io_set_field(kCodeKey, std::wstring(L"ZZ"));
    vb_io_read(kCodeFile, 0, 0);
    EXPECT_NE(vb_io_erc, 0);

    vb_io_close(kCodeFile);
    EXPECT_EQ(vb_io_erc, 0);
}

TEST_F(RealEngineTest, WalksInKeyOrderFromTheKeyGiven) {
    vb_io_open(kCodeFile);
    ASSERT_EQ(vb_io_erc, 0);
    EXPECT_EQ(walk(kCodeFile, kCodeKey, 0), (std::vector<std::wstring>{L"A1", L"M1", L"S1"}));
    EXPECT_EQ(walk_end_, ZELIO_END_OF_FILE);

    // A walk limited to a key prefix starts at the first key not below it.
    vb_io_blank_record(kCodeFile);
    vb_io_set_field(kCodeKey, std::wstring(L"M"));
    vb_io_start(kCodeFile, 0, 0, kStartFromKey);
    ASSERT_EQ(vb_io_erc, 0);
    vb_io_next(kCodeFile, 0);
    ASSERT_EQ(vb_io_erc, 0);
    EXPECT_EQ(get_text(kCodeKey), L"M1");
    vb_io_endstart(kCodeFile);
    vb_io_close(kCodeFile);
}

TEST_F(RealEngineTest, RewriteRoundTripThroughTheLayer) {
    vb_io_open(kCodeFile);
    ASSERT_EQ(vb_io_erc, 0);
    vb_io_blank_record(kCodeFile);
    vb_io_start(kCodeFile, 0, 0, kStartFromKey);
    ASSERT_EQ(vb_io_erc, 0);
    int rewritten = 0;
    for (vb_io_next(kCodeFile, 1); vb_io_erc == 0; vb_io_next(kCodeFile, 1)) {
        if (get_text(kCodeKey) == L"S1") {
            FieldValue key, text;
            vb_io_get_field(kCodeKey, key);
            vb_io_get_field(kCodeText, text);
            vb_io_blank_record(kCodeFile);
            vb_io_set_field(kCodeKey, key);
            vb_io_set_field(kCodeText, text);
            vb_io_set_field(kCodeDate, Date{2007, 1, 2});
            vb_io_rewrite(kCodeFile);
            ASSERT_EQ(vb_io_erc, 0);
            ++rewritten;
        }
        vb_io_unlock(kCodeFile);
    }
    vb_io_endstart(kCodeFile);
    vb_io_close(kCodeFile);
    EXPECT_EQ(rewritten, 1);

    const auto records = test::stored_records(dir_.path(), "tst", "CODE");
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[2], make_record({{0, "S1"}, {11, "Seven years"}, {47, "\x14\x07\x01\x02"}}));
    EXPECT_EQ(records[0], code_record("A1", "Permanent \xe9", "000000", std::string(4, '\0')));

    vb_io_open(kCodeFile);
    vb_io_blank_record(kCodeFile);
    vb_io_set_field(kCodeKey, std::wstring(L"S1"));
    vb_io_read(kCodeFile, 0, 0);
    ASSERT_EQ(vb_io_erc, 0);
    FieldValue value;
    vb_io_get_field(kCodeDate, value);
    EXPECT_EQ(value, FieldValue(Date{2007, 1, 2}));
    vb_io_get_field(kCodeCount, value);
    EXPECT_EQ(value, FieldValue(int16_t{0}));  // the count became blanks
    vb_io_close(kCodeFile);
}

TEST_F(RealEngineTest, RewritesInAGroupAreCommittedAndReportedWhenItEnds) {
    ASSERT_TRUE(vb_io_groupOpen(handle_));
    vb_io_open(kCodeFile);
    ASSERT_EQ(vb_io_erc, 0);
    vb_io_blank_record(kCodeFile);
    vb_io_start(kCodeFile, 0, 0, kStartFromKey);
    std::vector<std::wstring> rewritten;
    for (vb_io_next(kCodeFile, 1); vb_io_erc == 0; vb_io_next(kCodeFile, 1)) {
        vb_io_set_field(kCodeCount, int16_t{42});
        vb_io_rewrite(kCodeFile);
        ASSERT_EQ(vb_io_erc, 0);
        rewritten.push_back(get_text(kCodeKey));
    }
    vb_io_endstart(kCodeFile);
    int32_t number = 0;
    int16_t code = 0;
    EXPECT_FALSE(vb_io_groupOutcome(handle_, number, code)) << "nothing committed yet";
    EXPECT_EQ(test::stored_records(dir_.path(), "tst", "CODE")[0],
              code_record("A1", "Permanent \xe9", "000000", std::string(4, '\0')));

    vb_io_groupClose(handle_);
    ASSERT_EQ(vb_io_erc, 0);
    for (int32_t expected = 1; expected <= 3; ++expected) {
        ASSERT_TRUE(vb_io_groupOutcome(handle_, number, code));
        EXPECT_EQ(number, expected);
        EXPECT_EQ(code, 0);
    }
    EXPECT_FALSE(vb_io_groupOutcome(handle_, number, code));
    EXPECT_EQ(vb_io_erc, 10);
    EXPECT_EQ(rewritten, (std::vector<std::wstring>{L"A1", L"M1", L"S1"}));
    for (const std::string& record : test::stored_records(dir_.path(), "tst", "CODE"))
        EXPECT_EQ(record.substr(41, 6), "000042");
    vb_io_close(kCodeFile);
}

TEST_F(RealEngineTest, AChangedKeyIsRefusedAndStorageKeepsTheRecord) {
    vb_io_open(kCodeFile);
    vb_io_blank_record(kCodeFile);
    vb_io_start(kCodeFile, 0, 0, kStartFromKey);
    vb_io_next(kCodeFile, 1);
    ASSERT_EQ(vb_io_erc, 0);
    vb_io_set_field(kCodeKey, std::wstring(L"B9"));
    vb_io_rewrite(kCodeFile);
    EXPECT_NE(vb_io_erc, 0);
    vb_io_endstart(kCodeFile);
    vb_io_close(kCodeFile);
    const auto records = test::stored_records(dir_.path(), "tst", "CODE");
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].substr(0, 2), "A1");
}

TEST_F(RealEngineTest, SharedCodesOpenTheFileOfTheirSubtype) {
    for (const auto& [file_no, key] : {std::pair{18, L"PL0"}, {27, L"PL2"}, {28, L"PL1"}}) {
        FieldInfo pl_key = kPlKey;
        pl_key.file_no = static_cast<int16_t>(file_no);
        vb_io_open(static_cast<int16_t>(file_no));
        ASSERT_EQ(vb_io_erc, 0) << file_no;
        EXPECT_EQ(walk(static_cast<int16_t>(file_no), pl_key, 0), std::vector<std::wstring>{key});
        vb_io_close(static_cast<int16_t>(file_no));
    }
}

TEST_F(RealEngineTest, ExclusiveOpenRefusedByTheEngineReads85) {
    // Another connection of the engine holds file 30 open, as a working user would.
    const EngineApi* api = engine();
    int16_t other = -1;
    ASSERT_EQ(api->io_connect(0, &other), 0);
    ASSERT_EQ(api->io_setup(other), 0);
    std::string directory = dir_.path().string(), prefix = "tst", empty;
    ASSERT_EQ(api->io_setDirectory(other, directory.data(), prefix.data()), 0);
    FileBlock theirs = file_block(kMatrFile);
    theirs.connection = other;
    EngineForm form = to_engine_form(theirs);
    ASSERT_EQ(api->io_open(form.data(), empty.data()), 0);

    std::wstring text;
    EXPECT_EQ(vb_io_open_exclusive(kMatrFile, text), kInUseReported);
    EXPECT_EQ(vb_io_erc, kInUseReported);

    api->io_close(form.data());
    api->io_disconnect(0, other);
    EXPECT_EQ(vb_io_open_exclusive(kMatrFile, text), 0);
    vb_io_close(kMatrFile);
}

TEST_F(RealEngineTest, DirectoryComesBackFromTheEngine) {
    std::wstring directory, prefix;
    vb_io_getDirectory(handle_, directory, prefix);
    EXPECT_EQ(vb_io_erc, 0);
    EXPECT_EQ(prefix, L"tst");
    EXPECT_NE(directory.find(dir_.path().filename().wstring()), std::wstring::npos) << directory;

    vb_io_setDirectory(handle_, dir_.path().wstring(), L"nope");
    EXPECT_NE(vb_io_erc, 0);
    EXPECT_EQ(vb_io_db_type(), 0);
}

}  // namespace
}  // namespace corvel
