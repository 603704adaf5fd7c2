#include "io/record_ops.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "io/field_access.h"
#include "io/file_table.h"
#include "tests/support/engines.h"

namespace corvel {
namespace {

using test::FakeEngine;

FileBlock block_of(const FakeCall& call) {
    EngineForm form;
    std::copy(std::begin(call.block), std::end(call.block), form.begin());
    FileBlock block;
    from_engine_form(form, block);
    return block;
}

class RecordOpsTest : public testing::Test {
  protected:
    void SetUp() override {
        reset_file_table();
        vb_io_init_files();
    }
    void TearDown() override { reset_file_table(); }
    FakeEngine fake_;
};

struct BlockOp {
    const char* entry;
    std::function<void(int16_t)> run;
    std::vector<int16_t> args;
};

std::vector<BlockOp> block_ops() {
    return {
        {"io_open", [](int16_t f) { vb_io_open(f); }, {}},
        {"io_open_exclusive",
         [](int16_t f) {
             std::wstring t;
             vb_io_open_exclusive(f, t);
         },
         {}},
        {"io_read", [](int16_t f) { vb_io_read(f, 0, 0); }, {0, 0}},
        {"io_start", [](int16_t f) { vb_io_start(f, 0, 0, kStartFromKey); }, {0, 0, 1025}},
        {"io_next", [](int16_t f) { vb_io_next(f, 1); }, {1}},
        {"io_unlock", [](int16_t f) { vb_io_unlock(f); }, {}},
        {"io_endstart", [](int16_t f) { vb_io_endstart(f); }, {}},
        {"io_close", [](int16_t f) { vb_io_close(f); }, {}},
    };
}

TEST_F(RecordOpsTest, EachBlockOperationCallsItsEntryWithTheBlockAndKeepsTheAnswer) {
    int16_t answer = 10;
    for (const BlockOp& op : block_ops()) {
        fake_.reset();
        fake_.answer(op.entry, answer);
        vb_io_blank_record(kCodeFile);
        file_block(kCodeFile).record.replace(0, 5, L"KEY\u00e9\u20ac");
        op.run(kCodeFile);
        EXPECT_EQ(vb_io_erc, answer) << op.entry;
        ASSERT_EQ(fake_.entries(), std::vector<std::string>{op.entry});
        const FakeCall call = fake_.calls()[0];
        EXPECT_EQ(std::vector<int16_t>(call.args, call.args + call.arg_count), op.args) << op.entry;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(call.block), 9), "CODEKEY\xe9\x80");
        EXPECT_EQ(call.block[ZELIO_OFF_RECORD + 5], ' ');
        ++answer;
    }
}

TEST_F(RecordOpsTest, TheBlockComesBackAsTheEngineLeftItWhateverTheAnswer) {
    for (int16_t answer : {0, 23}) {
        fake_.reset();
        fake_.answer("io_read", answer);
        fake_.patch_block("io_read", ZELIO_OFF_FILE_CODE, "ZZ");
        fake_.patch_block("io_read", ZELIO_OFF_RECORD + 10, "HELLO\x80");
        fake_.patch_block("io_read", ZELIO_OFF_ENGINE_LONG, std::string("\x01\x02\x03\x84", 4));
        fake_.patch_block("io_read", ZELIO_OFF_ENGINE_TEXT + 199, "T");
        fake_.patch_block("io_read", ZELIO_OFF_CONNECTION, std::string("\x09\x00", 2));
        fake_.patch_block("io_read", ZELIO_OFF_SUBTYPE, std::string("\xff\xff", 2));
        std::wstring& record = file_block(kCodeFile).record;
        record.assign(kRecordLength, L'x');
        record[0] = L'\u00e9';
        vb_io_read(kCodeFile, 0, 0);
        EXPECT_EQ(vb_io_erc, answer);
        const FileBlock& block = file_block(kCodeFile);
        EXPECT_EQ(block.file_code, L"ZZDE");
        std::wstring expected(kRecordLength, L'x');
        expected[0] = L'\u00e9';
        expected.replace(10, 6, L"HELLO\u20ac");
        EXPECT_EQ(block.record, expected);
        EXPECT_EQ(block.open_id, static_cast<int32_t>(0x84030201u));
        EXPECT_EQ(block.engine_text, std::wstring(199, L'\0') + L"T");
        EXPECT_EQ(block.connection, 9);
        EXPECT_EQ(block.subtype, -1);
        vb_io_init_files();
    }
}

// An engine that changes nothing still gives the block back in the form it took: texts at their
// full widths, characters Windows-1252 lacks as '?'.
TEST_F(RecordOpsTest, ABlockTheEngineLeavesAloneComesBackAsTheFormHoldsIt) {
    struct Case {
        const char* what;
        std::function<void(FileBlock&)> change;
    };
    const Case cases[] = {
        {"converts exactly", [](FileBlock& b) { b.record.replace(0, 3, L"\u00e9\u20ac\u0178"); }},
        {"a character without a byte", [](FileBlock& b) { b.record[7] = L'\u4e00'; }},
        {"a record shorter than its place", [](FileBlock& b) { b.record.resize(20); }},
        {"a record longer than its place", [](FileBlock& b) { b.record += L"TAIL"; }},
        {"engine text longer than its place",
         [](FileBlock& b) { b.engine_text.assign(230, L'e'); }},
        {"a file code without a byte", [](FileBlock& b) { b.file_code[3] = L'\u0101'; }},
    };
    for (const Case& c : cases) {
        fake_.reset();
        vb_io_blank_record(kCodeFile);
        FileBlock& block = file_block(kCodeFile);
        c.change(block);
        FileBlock expected;
        from_engine_form(to_engine_form(block), expected);
        vb_io_unlock(kCodeFile);
        ASSERT_EQ(fake_.entries(), std::vector<std::string>{"io_unlock"}) << c.what;
        EXPECT_EQ(block.record, expected.record) << c.what;
        EXPECT_EQ(block.file_code, expected.file_code) << c.what;
        EXPECT_EQ(block.engine_text, expected.engine_text) << c.what;
        EXPECT_EQ(block.record.size(), static_cast<std::size_t>(kRecordLength)) << c.what;
        vb_io_init_files();
    }
}

// A reference to a block kept across one block operation and changed after it: whatever the
// next operation is, the engine gets the block as it stands, never the form of the last one.
TEST_F(RecordOpsTest, ABlockChangedThroughAKeptReferenceReachesTheEngineAsItStands) {
    for (const BlockOp& op : block_ops()) {
        FileBlock& kept = file_block(kCodeFile);
        vb_io_blank_record(kCodeFile);
        vb_io_read(kCodeFile, 0, 0);
        fake_.reset();
        kept.record.replace(0, 4, L"SNEW");
        kept.engine_word = 7;
        op.run(kCodeFile);
        const std::vector<FakeCall> calls = fake_.calls(op.entry);
        ASSERT_EQ(calls.size(), 1u) << op.entry;
        const FileBlock seen = block_of(calls[0]);
        EXPECT_EQ(seen.record.substr(0, 5), L"SNEW ") << op.entry;
        EXPECT_EQ(seen.engine_word, 7) << op.entry;
        vb_io_init_files();
    }
}

TEST_F(RecordOpsTest, EngineStateComesBackOnTheNextCall) {
    fake_.patch_block("io_open", ZELIO_OFF_ENGINE_WORD, std::string("\x05\x00", 2));
    vb_io_open(kCodeFile);
    vb_io_next(kCodeFile, 0);
    ASSERT_EQ(fake_.calls("io_next").size(), 1u);
    EXPECT_EQ(block_of(fake_.calls("io_next")[0]).engine_word, 5);
}

TEST_F(RecordOpsTest, SharedCodesReachTheEngineWithTheirSubtypes) {
    for (const auto& [file_no, subtype] : {std::pair{18, 0}, {27, 2}, {28, 1}}) {
        fake_.reset();
        vb_io_open(static_cast<int16_t>(file_no));
        const FileBlock seen = block_of(fake_.calls("io_open").at(0));
        EXPECT_EQ(seen.file_code, L"PL  ");
        EXPECT_EQ(seen.subtype, subtype);
    }
}

TEST_F(RecordOpsTest, OpenTurns88Into85) {
    const std::pair<int16_t, int16_t> cases[] = {{88, 85}, {0, 0},   {84, 84}, {85, 85},
                                                 {87, 87}, {89, 89}, {46, 46}};
    for (const auto& [engine_answer, expected] : cases) {
        fake_.answer("io_open", engine_answer);
        fake_.answer("io_open_exclusive", engine_answer);
        vb_io_open(kMatrFile);
        EXPECT_EQ(vb_io_erc, expected);
        vb_io_erc = -7;
        std::wstring text;
        EXPECT_EQ(vb_io_open_exclusive(kMatrFile, text), expected);
        EXPECT_EQ(vb_io_erc, expected);
    }
}

TEST_F(RecordOpsTest, OpenTextGoesInAndComesBackInFull) {
    std::wstring text;
    vb_io_open(kMatrFile, text);
    EXPECT_EQ(fake_.texts("io_open"), std::vector<std::string>{""});
    EXPECT_EQ(text, L"");

    fake_.reply_text("io_open_exclusive", 0, std::string("ab\0d\x80", 5));
    text = L"wxyz";
    vb_io_open_exclusive(kMatrFile, text);
    EXPECT_EQ(fake_.texts("io_open_exclusive"), std::vector<std::string>{"wxyz"});
    EXPECT_EQ(text, std::wstring(L"ab\0d", 4));  // never longer than it was
}

TEST_F(RecordOpsTest, RewriteUnlocksAndKeepsTheRewritesAnswer) {
    const std::pair<int16_t, int16_t> cases[] = {{0, 90}, {43, 0}, {59, 43}, {0, 0}};
    for (const auto& [rewrite, unlock] : cases) {
        fake_.reset();
        fake_.answer("io_rewrite", rewrite);
        fake_.answer("io_unlock", unlock);
        fake_.patch_block("io_rewrite", ZELIO_OFF_ENGINE_TEXT, "after rewrite");
        vb_io_rewrite(kCodeFile);
        EXPECT_EQ(vb_io_erc, rewrite);
        ASSERT_EQ(fake_.entries(), (std::vector<std::string>{"io_rewrite", "io_unlock"}));
        EXPECT_EQ(block_of(fake_.calls("io_unlock")[0]).engine_text.substr(0, 13),
                  L"after rewrite");
    }
}

// The unlock of a rewrite sees the block exactly as the rewrite left it, byte for byte, whether
// or not the block converted exactly (a character without a byte goes as '?') and whether or
// not the rewrite changed it (bytes that Windows-1252 leaves undefined included).
TEST_F(RecordOpsTest, TheUnlockOfARewriteTakesTheBlockAsTheRewriteLeftIt) {
    const struct {
        std::wstring record_start;
        std::string patch;
    } cases[] = {{L"KEY1", ""},
                 {L"KEY2", "\x81\x8d\x90\x9d after"},
                 {L"K\u4e00Y3", ""},
                 {L"K\u4e00Y4", "\x80\x81 after"}};
    for (const auto& c : cases) {
        fake_.reset();
        vb_io_blank_record(kCodeFile);
        file_block(kCodeFile).record.replace(0, c.record_start.size(), c.record_start);
        if (!c.patch.empty()) fake_.patch_block("io_rewrite", ZELIO_OFF_ENGINE_TEXT, c.patch);
        vb_io_rewrite(kCodeFile);
        ASSERT_EQ(fake_.entries(), (std::vector<std::string>{"io_rewrite", "io_unlock"}));
        const FakeCall rewrite = fake_.calls("io_rewrite").at(0);
        const FakeCall unlock = fake_.calls("io_unlock").at(0);
        std::vector<uint8_t> left(std::begin(rewrite.block), std::end(rewrite.block));
        std::copy(c.patch.begin(), c.patch.end(), left.begin() + ZELIO_OFF_ENGINE_TEXT);
        const std::vector<uint8_t> unlocked(std::begin(unlock.block), std::end(unlock.block));
        EXPECT_EQ(unlocked, left);
        EngineForm form;
        std::copy(left.begin(), left.end(), form.begin());
        FileBlock expected;
        from_engine_form(form, expected);
        EXPECT_EQ(file_block(kCodeFile).record, expected.record);
        EXPECT_EQ(file_block(kCodeFile).engine_text, expected.engine_text);
    }
}

// A fetch and an unlock after a fetch: whatever changed the block since, or nothing, the engine
// gets the block as it now stands.
TEST_F(RecordOpsTest, AFetchAndAnUnlockTakeTheBlockAsItNowStands) {
    const FieldInfo field{20, 6, kText, 1, kCodeFile, L""};
    const struct {
        const char* what;
        std::function<void()> change;
    } cases[] = {
        {"nothing", [] {}},
        {"a field written", [&field] { vb_io_set_field(field, std::wstring(L"FIELD\u00e9")); }},
        {"the record blanked", [] { vb_io_blank_record(kCodeFile); }},
        {"a character without a byte", [] { file_block(kCodeFile).record[3] = L'\u4e00'; }},
        {"the engine text", [] { file_block(kCodeFile).engine_text[0] = L'E'; }},
        {"the file codes filled again", [] { vb_io_init_files(); }},
    };
    for (const auto& c : cases) {
        fake_.reset();
        fake_.patch_block("io_next", ZELIO_OFF_FILE_CODE, "NEXT");
        fake_.patch_block("io_next", ZELIO_OFF_RECORD, "RECORD\x81\x80");
        vb_io_next(kCodeFile, 1);
        c.change();
        const EngineForm expected = to_engine_form(read_block(kCodeFile));
        vb_io_unlock(kCodeFile);
        vb_io_next(kCodeFile, 1);
        ASSERT_EQ(fake_.entries(), (std::vector<std::string>{"io_next", "io_unlock", "io_next"}));
        for (const FakeCall& call : {fake_.calls("io_unlock").at(0), fake_.calls("io_next").at(1)})
            EXPECT_TRUE(std::equal(expected.begin(), expected.end(), std::begin(call.block)))
                << c.what << ", " << call.entry;
        vb_io_init_files();
    }
}

TEST_F(RecordOpsTest, FileNumbersOutsideTheTableAreRefusedBeforeTheEngine) {
    for (const BlockOp& op : block_ops()) {
        for (int16_t file_no : {int16_t{-1}, int16_t{83}}) {
            vb_io_erc = 3;
            EXPECT_THROW(op.run(file_no), std::out_of_range) << op.entry;
            EXPECT_EQ(vb_io_erc, 3);
        }
    }
    EXPECT_THROW(vb_io_rewrite(83), std::out_of_range);
    EXPECT_TRUE(fake_.calls().empty());
}

TEST_F(RecordOpsTest, ConnectPutsTheHandleIntoBlocksOneTo82) {
    fake_.set_handle(42);
    vb_io_erc = 77;
    int16_t handle = -1;
    vb_io_connect(0, handle);
    EXPECT_EQ(vb_io_erc, 0);
    EXPECT_EQ(handle, 42);
    EXPECT_EQ(file_block(0).connection, 0);
    for (int file_no = 1; file_no < kFileCount; ++file_no)
        EXPECT_EQ(file_block(file_no).connection, 42) << file_no;
    EXPECT_EQ(fake_.entries(), (std::vector<std::string>{"io_connect", "TRACE_Msg8"}));
    EXPECT_EQ(fake_.calls("io_connect")[0].args[0], 0);
    EXPECT_EQ(fake_.texts("TRACE_Msg8"), std::vector<std::string>{"after io_connect"});
}

TEST_F(RecordOpsTest, RefusedConnectLeaves5001AndTheBlocksAlone) {
    for (int file_no = 0; file_no < kFileCount; ++file_no) file_block(file_no).connection = 5;
    fake_.answer("io_connect", 98);
    int16_t handle = -1;
    vb_io_connect(0, handle);
    EXPECT_EQ(vb_io_erc, kConnectFailed);
    EXPECT_EQ(handle, -1);
    for (int file_no = 0; file_no < kFileCount; ++file_no)
        EXPECT_EQ(file_block(file_no).connection, 5);
    EXPECT_EQ(fake_.texts("TRACE_Msg8"), std::vector<std::string>{"after io_connect"});
}

TEST_F(RecordOpsTest, SetDirectoryPassesBothTextsAndTakesThemBack) {
    fake_.answer("io_setDirectory", 94);
    fake_.reply_text("io_setDirectory", 0, "DATA");
    fake_.reply_text("io_setDirectory", 1, std::string("S\0D", 3));
    std::wstring directory = L"data";
    std::wstring prefix = L"std";
    vb_io_setDirectory(7, directory, prefix);
    EXPECT_EQ(vb_io_erc, 94);
    const FakeCall call = fake_.calls("io_setDirectory").at(0);
    EXPECT_EQ(call.args[0], 7);
    EXPECT_EQ(std::string(call.text), "data");
    EXPECT_EQ(std::string(call.text2), "std");
    EXPECT_EQ(directory, L"DATA");
    EXPECT_EQ(prefix, std::wstring(L"S\0D", 3));

    fake_.reset();
    vb_io_setDirectory(7, std::wstring(L"\\\\srv\\d\u00e9"), std::wstring(L""));
    EXPECT_EQ(vb_io_erc, 0);
    EXPECT_EQ(fake_.texts("io_setDirectory"), std::vector<std::string>{"\\\\srv\\d\xe9"});
}

TEST_F(RecordOpsTest, GetDirectoryCutsToTheReportedLengthAndThePrefixAtItsNul) {
    struct Case {
        std::string buffer;
        int16_t length;
        std::string prefix;
        int16_t answer;
        std::wstring directory;
        std::wstring prefix_back;
    };
    const Case cases[] = {
        {"ABCDEFG", 4, std::string("abc\0", 4), 0, L"ABCD", L"abc"},
        {"ABCDEFG", 0, std::string("ab\0c", 4), 0, L"", L"ab"},
        {"ABCDEFG", -3, "abcd", 0, L"", L"abc"},
        {"ABCDEFG", 500, "", 0, L"ABCDEFG" + std::wstring(143, L' '), L""},
        {"/srv/d\xe9", 7, "std", 94, L"/srv/d\u00e9", L"std"},  // returned whatever the answer
    };
    for (const Case& c : cases) {
        fake_.reset();
        fake_.set_directory(c.buffer, c.length, c.prefix);
        fake_.answer("io_getDirectory", c.answer);
        std::wstring directory = L"old", prefix = L"old";
        vb_io_getDirectory(3, directory, prefix);
        EXPECT_EQ(vb_io_erc, c.answer);
        EXPECT_EQ(directory, c.directory);
        EXPECT_EQ(prefix, c.prefix_back);
        const FakeCall call = fake_.calls("io_getDirectory").at(0);
        EXPECT_EQ(call.args[0], 3);
        EXPECT_EQ(std::string(call.text), std::string(150, ' '));  // 150 blanks to overwrite
    }
}

TEST_F(RecordOpsTest, SuppressKeepsTheResultCodeAndUnsuppressSetsIt) {
    fake_.answer("io_suppress", 3);
    vb_io_erc = 77;
    vb_io_suppress(94);
    EXPECT_EQ(vb_io_erc, 77);
    vb_io_unsuppress(94);
    EXPECT_EQ(vb_io_erc, 3);
    const auto calls = fake_.calls("io_suppress");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(std::vector<int16_t>(calls[0].args, calls[0].args + 2),
              (std::vector<int16_t>{94, 1}));
    EXPECT_EQ(std::vector<int16_t>(calls[1].args, calls[1].args + 2),
              (std::vector<int16_t>{94, 0}));
}

TEST_F(RecordOpsTest, DbTypeAndSetTraceLeaveTheResultCode) {
    fake_.answer("io_db_type", 4);
    fake_.answer("io_setTrace", 97);
    vb_io_erc = 23;
    EXPECT_EQ(vb_io_db_type(), 4);
    vb_io_setTrace(-1);
    EXPECT_EQ(vb_io_erc, 23);
    EXPECT_EQ(fake_.calls("io_setTrace").at(0).args[0], -1);
}

TEST_F(RecordOpsTest, ConnectionCallsPassTheirArgumentsAndKeepTheAnswer) {
    struct Case {
        const char* entry;
        std::function<void()> run;
        std::vector<int16_t> args;
        std::string text;
    };
    const Case cases[] = {
        {"io_setup", [] { vb_io_setup(7); }, {7}, ""},
        {"io_set_userid", [] { vb_io_set_userid(L"ADMIN\u00e9"); }, {}, "ADMIN\xe9"},
        {"io_appTerminate", [] { vb_io_appTerminate(); }, {}, ""},
        {"io_disconnect", [] { vb_io_disconnect(0, 7); }, {0, 7}, ""},
    };
    int16_t answer = 31;
    for (const Case& c : cases) {
        fake_.reset();
        fake_.answer(c.entry, answer);
        c.run();
        EXPECT_EQ(vb_io_erc, answer) << c.entry;
        const FakeCall call = fake_.calls(c.entry).at(0);
        EXPECT_EQ(std::vector<int16_t>(call.args, call.args + call.arg_count), c.args);
        EXPECT_EQ(std::string(call.text), c.text);
        ++answer;
    }
}

// Without an engine nothing crashes: connect and every other call leave 5001, except the three
// that never touch the result code.
TEST_F(RecordOpsTest, AnEngineWithoutGroupsCommitsEachRewriteAndHasNoOutcomes) {
    EXPECT_FALSE(vb_io_groupOpen(1));
    EXPECT_EQ(vb_io_erc, 0);
    int32_t number = -1;
    int16_t code = -1;
    EXPECT_FALSE(vb_io_groupOutcome(1, number, code));
    EXPECT_EQ(vb_io_erc, 10);
    EXPECT_EQ(number, -1);
    vb_io_groupCommit(1);
    EXPECT_EQ(vb_io_erc, 0);
    vb_io_groupClose(1);
    EXPECT_EQ(vb_io_erc, 0);
}

TEST(RecordOpsWithoutEngine, EverythingReports5001AndTouchesNoBlock) {
    test::NoEngine none;
    reset_file_table();
    vb_io_init_files();
    file_block(kCodeFile).record.assign(kRecordLength, L'r');
    const EngineForm before = to_engine_form(file_block(kCodeFile));
    int16_t handle = -1;
    std::wstring text = L"keep", directory = L"old", prefix = L"old";
    const std::vector<std::function<void()>> calls = {
        [&] { vb_io_connect(0, handle); },
        [&] { vb_io_open(kCodeFile, text); },
        [&] { vb_io_open_exclusive(kCodeFile, text); },
        [] { vb_io_read(kCodeFile, 0, 0); },
        [] { vb_io_start(kCodeFile, 0, 0, kStartFromKey); },
        [] { vb_io_next(kCodeFile, 0); },
        [] { vb_io_rewrite(kCodeFile); },
        [] { vb_io_unlock(kCodeFile); },
        [] { vb_io_endstart(kCodeFile); },
        [] { vb_io_close(kCodeFile); },
        [] { vb_io_setup(1); },
        [&] { vb_io_setDirectory(1, directory, prefix); },
        [] { vb_io_unsuppress(94); },
        [] { vb_io_set_userid(L"ADMIN"); },
        [] { vb_io_appTerminate(); },
        [] { vb_io_disconnect(0, 1); },
    };
    for (std::size_t i = 0; i < calls.size(); ++i) {
        vb_io_erc = 0;
        calls[i]();
        EXPECT_EQ(vb_io_erc, kConnectFailed) << "call " << i;
    }
    EXPECT_EQ(handle, -1);
    EXPECT_EQ(text, L"keep");
    EXPECT_EQ(directory, L"old");
    EXPECT_EQ(to_engine_form(file_block(kCodeFile)), before);
    for (int file_no = 0; file_no < kFileCount; ++file_no)
        EXPECT_EQ(file_block(file_no).connection, 0);

    vb_io_getDirectory(1, directory, prefix);
    EXPECT_EQ(vb_io_erc, kConnectFailed);
    EXPECT_EQ(directory, L"");
    EXPECT_EQ(prefix, L"");

    vb_io_erc = 12;
    vb_io_suppress(94);
    vb_io_setTrace(-1);
    EXPECT_EQ(vb_io_db_type(), kConnectFailed);
    EXPECT_EQ(vb_io_erc, 12);
    reset_file_table();
}

}  // namespace
}  // namespace corvel
