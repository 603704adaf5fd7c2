// Checks the dictionary against the published record layouts: what every file holds, the type and
// occurrence figures over the whole dictionary, the captions, the named descriptors and the full
// layouts of the files the program reads, and the one caption that the engine's answer chooses.
#include "io/dictionary/dictionary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "io/engine.h"
#include "io/field_access.h"
#include "io/file_table.h"
#include "io/record_ops.h"
#include "tests/support/engines.h"
#include "tests/support/recording_ui.h"

namespace corvel {
namespace {

struct FileFacts {
    int file_no;
    std::size_t count;
    int extent;  // 0 for a file without descriptors
    std::vector<std::wstring> labels;
};

struct LayoutRow {
    int16_t offset;
    int16_t length;
    int16_t type;
    int16_t occurs;
    const wchar_t* label;
};

// Every slot of the file table: descriptors, extent and captions in ascending offset.
const FileFacts kFileFacts[] = {
    {0, 0, 0, {}},
    {1, 15, 178, {}},
    {2, 10, 188, {L"A.O. Number", L"Name and Initials", L"Org.Unit"}},
    {3, 15, 94, {}},
    {4, 7, 106, {}},
    {5, 2, 482, {}},
    {6,
     29,
     518,
     {L"Code", L"Description", L"Description", L"Description", L"Remarks", L"Reply Period",
      L"Cycle", L"Letter", L"Action Sheet", L"Calculation Type", L"Retention Periods",
      L"Retention Periods", L"Period Length", L"Sentence", L"Custody", L"Time Since", L"Source",
      L"Security"}},
    {7, 109, 1304, {}},
    {8, 5, 60, {L"Department Number", L"Department Name", L"Location", L"Telephone", L"Security"}},
    {9, 10, 76, {}},
    {10, 60, 1133, {}},
    {11, 3, 53, {L"Sequence Number Key", L"Last Number", L"Remarks"}},
    {12, 14, 524, {}},
    {13, 65, 1304, {}},
    {14, 29, 821, {}},
    {15, 3, 40, {L"Location Code", L"Description", L"Security"}},
    {16, 6, 43, {}},
    {17, 8, 87, {}},
    {18, 5, 39, {}},
    {19, 8, 101, {}},
    {20, 10, 116, {}},
    {21, 3, 63, {L"Sequence Number Key", L"Last Number", L"Remarks"}},
    {22, 11, 513, {}},
    {23, 2, 75, {L"Word", L"Equivalents"}},
    {24, 13, 226, {}},
    {25, 1, 20, {L"Word"}},
    {26,
     11,
     686,
     {L"Database Name", L"Data Directory", L"Description", L"Image Directory", L"Database Prefix",
      L"Valid", L"FTP Server Name", L"FTP Port Number", L"FTP Remote Path", L"FTP User Name",
      L"FTP Password"}},
    {27, 4, 29, {}},
    {28, 4, 29, {}},
    {29, 4, 38, {}},
    {30, 6, 1023, {}},
    {31, 0, 0, {}},
    {32, 0, 0, {}},
    {33, 5, 84, {}},
    {34, 28, 471, {}},
    {35, 2, 60, {L"Box Type Code", L"Description"}},
    {36, 2, 275, {L"Records Center", L"Address"}},
    {37, 14, 222, {L"Space No", L"Capacity", L"Space Left", L"Box Type"}},
    {38, 3, 511, {}},
    {39, 6, 59, {}},
    {40, 0, 0, {}},
    {41, 5, 64, {}},
    {42,
     7,
     88,
     {L"Series Code", L"Title", L"Start Date", L"End Date", L"Retention Code", L"Department Code",
      L"Security"}},
    {43, 5, 128, {}},
    {44, 8, 891, {L"Citation No.", L"Description"}},
    {45, 2, 30, {L"Retention Code", L"Citation No."}},
    {46, 0, 0, {}},
    {47, 0, 0, {}},
    {48, 0, 0, {}},
    {49, 0, 0, {}},
    {50, 0, 0, {}},
    {51, 0, 0, {}},
    {52, 0, 0, {}},
    {53, 4, 40, {}},
    {54, 6, 433, {}},
    {55, 1, 20, {L"Noise word"}},
    {56, 18, 401, {}},
    {57, 14, 288, {}},
    {58, 13, 649, {}},
    {59, 11, 554, {}},
    {60, 0, 0, {}},
    {61, 4, 141, {}},
    {62, 3, 13, {}},
    {63, 14, 376, {}},
    {64, 13, 368, {}},
    {65, 8, 128, {}},
    {66, 2, 9, {}},
    {67, 1, 8, {}},
    {68, 13, 1208, {}},
    {69, 7, 204, {}},
    {70, 0, 0, {}},
    {71, 4, 60, {}},
    {72, 3, 17, {}},
    {73, 2, 36, {}},
    {74, 23, 1227, {}},
    {75, 8, 313, {}},
    {76, 3, 17, {}},
    {77,
     15,
     521,
     {L"Author Name", L"Author Type", L"Salutation", L"Title", L"Organisation", L"Address1",
      L"Address2", L"Address3", L"Address4", L"Phone", L"Fax", L"Email", L"Mobile", L"Security",
      L"Portfolio"}},
    {78, 4, 512, {}},
    {79,
     21,
     1395,
     {L"Name",
      L"Description",
      L"Tag Delimiter Begin",
      L"Tag Delimiter End",
      L"Electronic Document Attributes",
      L"Document Profile Tags",
      L"File Profile Tags",
      L"Keyword Search String",
      L"Abstract Info",
      L"Abstract Text",
      L"Document Registration No.",
      L"Document Create Option",
      L"Document Clone Registration No.",
      L"Document Sequence",
      L"Attached Doc",
      L"File Create Option",
      L"File Clone No.",
      L"File Clone Part No.",
      L"File Attach No.",
      L"File Attach Part No.",
      L"Database Name."}},
    {80, 0, 0, {}},
    {81, 0, 0, {}},
    {82, 0, 0, {}},
};

const LayoutRow kCodeLayout[] = {
    {0, 11, kText, 1, nullptr},
    {0, 1, kText, 1, nullptr},
    {1, 10, kText, 1, L"Code"},
    {11, 70, kText, 1, L"Description"},
    {11, 50, kText, 1, L"Description"},
    {11, 70, kText, 1, L"Description"},
    {11, 400, kText, 1, nullptr},
    {81, 255, kText, 1, L"Remarks"},
    {81, 4, kNumeric, 1, L"Reply Period"},
    {81, 4, kNumeric, 1, L"Cycle"},
    {81, 1, kText, 28, nullptr},
    {85, 10, kText, 1, nullptr},
    {95, 2, kText, 1, L"Letter"},
    {97, 2, kText, 1, L"Action Sheet"},
    {109, 1, kText, 44, nullptr},
    {336, 1, kText, 1, L"Calculation Type"},
    {336, 10, kText, 1, nullptr},
    {337, 4, kNumeric, 1, L"Retention Periods"},
    {341, 4, kNumeric, 1, L"Retention Periods"},
    {345, 1, kText, 1, L"Period Length"},
    {346, 30, kText, 1, L"Sentence"},
    {376, 30, kText, 1, L"Custody"},
    {406, 3, kText, 1, L"Time Since"},
    {409, 1, kText, 1, nullptr},
    {410, 2, kNumeric, 1, nullptr},
    {412, 20, kText, 1, L"Source"},
    {432, 1, kText, 1, nullptr},
    {433, 1, kText, 1, nullptr},
    {512, 6, kNumeric, 1, L"Security"},
};
const LayoutRow kConfLayout[] = {
    {0, 3, kText, 1, nullptr},       {0, 3, kText, 1, nullptr},
    {3, 1, kText, 1, nullptr},       {3, 1, kText, 1, nullptr},
    {3, 78, kText, 10, nullptr},     {3, 65, kText, 10, nullptr},
    {3, 49, kText, 10, nullptr},     {3, 50, kText, 25, nullptr},
    {3, 49, kText, 10, nullptr},     {3, 20, kText, 38, nullptr},
    {3, 20, kText, 51, nullptr},     {3, 20, kText, 28, nullptr},
    {3, 20, kText, 13, nullptr},     {3, 20, kText, 21, nullptr},
    {3, 255, kText, 1, nullptr},     {4, 20, kText, 1, nullptr},
    {4, 255, kText, 1, nullptr},     {24, 6, kNumeric, 1, nullptr},
    {30, 1, kText, 4, nullptr},      {34, 1, kText, 3, nullptr},
    {37, 6, kNumeric, 1, nullptr},   {43, 8, kNumeric, 1, nullptr},
    {51, 8, kNumeric, 1, nullptr},   {59, 1, kText, 1, nullptr},
    {60, 16, kNumeric, 1, nullptr},  {376, 2, kNumeric, 1, nullptr},
    {378, 6, kNumeric, 1, nullptr},  {384, 1, kText, 1, nullptr},
    {385, 1, kText, 1, nullptr},     {386, 1, kText, 1, nullptr},
    {387, 3, kText, 1, nullptr},     {390, 1, kText, 1, nullptr},
    {395, 6, kNumeric, 1, nullptr},  {401, 8, kNumeric, 1, nullptr},
    {409, 1, kText, 1, nullptr},     {410, 1, kNumeric, 1, nullptr},
    {411, 4, kDate, 1, nullptr},     {415, 4, kText, 1, nullptr},
    {419, 1, kText, 1, nullptr},     {420, 1, kText, 1, nullptr},
    {435, 1, kText, 1, nullptr},     {436, 1, kText, 1, nullptr},
    {437, 1, kText, 1, nullptr},     {438, 4, kText, 1, nullptr},
    {442, 1, kText, 1, nullptr},     {443, 12, kText, 30, nullptr},
    {443, 6, kNumeric, 21, nullptr}, {493, 49, kText, 10, nullptr},
    {575, 6, kNumeric, 21, nullptr}, {707, 6, kNumeric, 21, nullptr},
    {713, 1, kText, 21, nullptr},    {783, 1, kText, 21, nullptr},
    {803, 10, kText, 1, nullptr},    {813, 6, kNumeric, 1, nullptr},
    {819, 20, kText, 1, nullptr},    {839, 1, kText, 1, nullptr},
    {840, 1, kText, 1, nullptr},     {841, 1, kText, 1, nullptr},
    {842, 1, kText, 1, nullptr},     {843, 4, kNumeric, 1, nullptr},
    {847, 12, kText, 1, nullptr},    {859, 6, kNumeric, 1, nullptr},
    {865, 1, kText, 1, nullptr},     {866, 1, kText, 1, nullptr},
    {867, 1, kText, 1, nullptr},     {868, 1, kNumeric, 1, nullptr},
    {869, 1, kText, 1, nullptr},     {870, 1, kText, 1, nullptr},
    {871, 1, kText, 1, nullptr},     {872, 1, kText, 1, nullptr},
    {873, 1, kText, 1, nullptr},     {874, 1, kText, 1, nullptr},
    {875, 20, kText, 1, nullptr},    {895, 1, kText, 1, nullptr},
    {896, 1, kText, 1, nullptr},     {897, 1, kText, 1, nullptr},
    {898, 1, kText, 1, nullptr},     {899, 1, kText, 1, nullptr},
    {900, 1, kText, 1, nullptr},     {901, 1, kText, 1, nullptr},
    {902, 1, kText, 1, nullptr},     {903, 1, kText, 1, nullptr},
    {904, 1, kText, 1, nullptr},     {905, 1, kText, 1, nullptr},
    {906, 10, kText, 1, nullptr},    {916, 8, kNumeric, 1, nullptr},
    {924, 1, kText, 1, nullptr},     {925, 10, kText, 1, nullptr},
    {935, 1, kText, 1, nullptr},     {936, 8, kNumeric, 1, nullptr},
    {946, 6, kNumeric, 1, nullptr},  {952, 8, kNumeric, 1, nullptr},
    {960, 40, kText, 1, nullptr},    {1000, 10, kText, 1, nullptr},
    {1010, 100, kText, 1, nullptr},  {1023, 1, kText, 31, nullptr},
    {1110, 1, kNumeric, 1, nullptr}, {1111, 4, kText, 1, nullptr},
    {1115, 4, kNumeric, 1, nullptr}, {1119, 16, kText, 1, nullptr},
    {1135, 16, kText, 1, nullptr},   {1151, 16, kText, 1, nullptr},
    {1167, 16, kText, 1, nullptr},   {1183, 16, kText, 1, nullptr},
    {1199, 1, kText, 1, nullptr},    {1200, 1, kText, 1, nullptr},
    {1201, 2, kNumeric, 1, nullptr}, {1203, 1, kText, 1, nullptr},
    {1204, 100, kText, 1, nullptr},
};
const LayoutRow kUidLayout[] = {
    {0, 30, kText, 1, nullptr},   {30, 30, kText, 1, nullptr},  {60, 10, kText, 1, nullptr},
    {70, 5, kText, 1, nullptr},   {75, 16, kText, 1, nullptr},  {91, 16, kText, 1, nullptr},
    {107, 16, kText, 1, nullptr}, {123, 16, kText, 1, nullptr}, {139, 16, kText, 1, nullptr},
    {155, 10, kText, 1, nullptr}, {165, 10, kText, 1, nullptr}, {175, 1, kText, 1, nullptr},
    {176, 50, kText, 1, nullptr},
};
const LayoutRow kDbLayout[] = {
    {0, 10, kText, 1, L"Database Name"},      {10, 46, kText, 1, L"Data Directory"},
    {56, 30, kText, 1, L"Description"},       {86, 30, kText, 1, L"Image Directory"},
    {116, 3, kText, 1, L"Database Prefix"},   {119, 1, kText, 1, L"Valid"},
    {120, 200, kText, 1, L"FTP Server Name"}, {320, 6, kText, 1, L"FTP Port Number"},
    {326, 250, kText, 1, L"FTP Remote Path"}, {576, 50, kText, 1, L"FTP User Name"},
    {636, 50, kText, 1, L"FTP Password"},
};
const LayoutRow kUdbLayout[] = {
    {0, 30, kText, 1, nullptr},
    {30, 10, kText, 1, nullptr},
    {40, 10, kText, 1, nullptr},
    {50, 10, kText, 1, nullptr},
};
const LayoutRow kMatrLayout[] = {
    {0, 5, kText, 1, nullptr},     {5, 250, kText, 1, nullptr},   {255, 250, kText, 1, nullptr},
    {505, 250, kText, 1, nullptr}, {755, 250, kText, 1, nullptr}, {1005, 18, kText, 1, nullptr},
};

struct NamedFacts {
    const char* name;
    const FieldInfo* info;
    int16_t file_no;
    int field;
    int16_t offset;
    int16_t length;
    int16_t type;
    const wchar_t* label;
};

const NamedFacts kNamedFacts[] = {
    {"code_kind", &code_kind, 6, 2, 0, 1, kText, L""},
    {"code_code", &code_code, 6, 3, 1, 10, kText, L"Code"},
    {"code_description", &code_description, 6, 4, 11, 70, kText, L"Description"},
    {"code_remarks", &code_remarks, 6, 8, 81, 255, kText, L"Remarks"},
    {"code_calc_type", &code_calc_type, 6, 16, 336, 1, kText, L"Calculation Type"},
    {"code_sentence", &code_sentence, 6, 21, 346, 30, kText, L"Sentence"},
    {"code_custody", &code_custody, 6, 22, 376, 30, kText, L"Custody"},
    {"code_source", &code_source, 6, 26, 412, 20, kText, L"Source"},
    {"code_security", &code_security, 6, 29, 512, 6, kNumeric, L"Security"},
    {"conf_key", &conf_key, 7, 1, 0, 3, kText, L""},
    {"conf_version", &conf_version, 7, 44, 438, 4, kText, L""},
    {"uid_user_id", &uid_user_id, 24, 1, 0, 30, kText, L""},
    {"uid_password", &uid_password, 24, 3, 60, 10, kText, L""},
    {"db_name", &db_name, 26, 1, 0, 10, kText, L"Database Name"},
    {"db_directory", &db_directory, 26, 2, 10, 46, kText, L"Data Directory"},
    {"db_prefix", &db_prefix, 26, 5, 116, 3, kText, L"Database Prefix"},
    {"udb_user_id", &udb_user_id, 71, 1, 0, 30, kText, L""},
    {"udb_db_name", &udb_db_name, 71, 2, 30, 10, kText, L""},
    {"udb_level", &udb_level, 71, 4, 50, 10, kText, L""},
};

int extent_of(const FieldInfo& field) {
    return field.offset + field.length * field.occurs;
}

std::vector<const FieldInfo*> all_fields() {
    std::vector<const FieldInfo*> fields;
    for (int file_no = 0; file_no < kFileCount; ++file_no) {
        for (const FieldInfo& field : dictionary_fields(file_no)) fields.push_back(&field);
    }
    return fields;
}

// The published facts are checked on a dictionary filled with the real engine, which answers
// database type 0.
class DictionaryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        reset_file_table();
        reset_dictionary();
        test::RealEngine real;
        init_dictionary();
    }
    void TearDown() override {
        reset_dictionary();
        reset_file_table();
    }
};

TEST_F(DictionaryTest, EveryFileHasItsCountAndExtent) {
    ASSERT_EQ(std::size(kFileFacts), static_cast<std::size_t>(kFileCount));
    std::size_t total = 0;
    for (const FileFacts& facts : kFileFacts) {
        SCOPED_TRACE("file " + std::to_string(facts.file_no));
        const std::vector<FieldInfo>& fields = dictionary_fields(facts.file_no);
        EXPECT_EQ(fields.size(), facts.count);
        int extent = 0;
        for (const FieldInfo& field : fields) extent = std::max(extent, extent_of(field));
        EXPECT_EQ(extent, facts.extent);
        total += fields.size();
    }
    EXPECT_EQ(total, 774u);
    EXPECT_THROW(dictionary_fields(-1), std::out_of_range);
    EXPECT_THROW(dictionary_fields(kFileCount), std::out_of_range);
}

TEST_F(DictionaryTest, TypeTotalsAndDateLengths) {
    std::map<int16_t, int> by_type;
    std::vector<const FieldInfo*> long_dates;
    int short_dates = 0;
    for (const FieldInfo* field : all_fields()) {
        ++by_type[field->type];
        if (field->type != kDate) continue;
        if (field->length == 4) {
            ++short_dates;
        } else {
            long_dates.push_back(field);
        }
    }
    const std::map<int16_t, int> expected{{kText, 562}, {kNumeric, 151}, {kDate, 61}};
    EXPECT_EQ(by_type, expected);
    EXPECT_EQ(short_dates, 60);
    ASSERT_EQ(long_dates.size(), 1u);
    EXPECT_EQ(long_dates[0]->file_no, 3);  // AUD
    EXPECT_EQ(long_dates[0]->offset, 26);
    EXPECT_EQ(long_dates[0]->length, 6);
}

TEST_F(DictionaryTest, OccurrenceCountsAndRepeatedFields) {
    std::set<int> counts;
    for (const FieldInfo* field : all_fields()) counts.insert(field->occurs);
    const std::set<int> expected{1, 3, 4, 5, 10, 12, 13, 15, 21, 25, 28, 30, 31, 38, 44, 51};
    EXPECT_EQ(counts, expected);

    // KWTH's four lists of fifteen six-character entries, each starting where the last ends.
    std::vector<int16_t> kwth_lists;
    for (const FieldInfo& field : dictionary_fields(14)) {
        if (field.occurs == 15 && field.length == 6) kwth_lists.push_back(field.offset);
    }
    EXPECT_EQ(kwth_lists, (std::vector<int16_t>{63, 153, 243, 333}));

    // CODE field 11: 28 one-character occurrences at 81 to 108, and field 15 starts behind them.
    const std::vector<FieldInfo>& code = dictionary_fields(kCodeFile);
    ASSERT_GE(code.size(), 15u);
    EXPECT_EQ(extent_of(code[10]), 109);
    EXPECT_EQ(code[14].offset, 109);
}

TEST_F(DictionaryTest, CaptionsPerFileInOrder) {
    int total = 0;
    for (const FileFacts& facts : kFileFacts) {
        SCOPED_TRACE("file " + std::to_string(facts.file_no));
        std::vector<std::wstring> labels;
        for (const FieldInfo& field : dictionary_fields(facts.file_no)) {
            if (!field.label.empty()) labels.push_back(field.label);
        }
        EXPECT_EQ(labels, facts.labels);
        total += static_cast<int>(labels.size());
    }
    EXPECT_EQ(total, 105);
}

TEST_F(DictionaryTest, NamedDescriptorsAreTheirFilesFields) {
    for (const NamedFacts& facts : kNamedFacts) {
        SCOPED_TRACE(facts.name);
        const FieldInfo& info = *facts.info;
        EXPECT_EQ(info.file_no, facts.file_no);
        EXPECT_EQ(info.offset, facts.offset);
        EXPECT_EQ(info.length, facts.length);
        EXPECT_EQ(info.type, facts.type);
        EXPECT_EQ(info.occurs, 1);
        EXPECT_EQ(info.label, facts.label);

        const std::vector<FieldInfo>& fields = dictionary_fields(facts.file_no);
        ASSERT_LE(static_cast<std::size_t>(facts.field), fields.size());
        const FieldInfo& row = fields[static_cast<std::size_t>(facts.field) - 1];
        EXPECT_EQ(row.offset, info.offset);
        EXPECT_EQ(row.length, info.length);
        EXPECT_EQ(row.type, info.type);
        EXPECT_EQ(row.occurs, info.occurs);
        EXPECT_EQ(row.file_no, info.file_no);
        EXPECT_EQ(row.label, info.label);
    }
}

TEST_F(DictionaryTest, FullLayoutsRowByRow) {
    struct Layout {
        const char* name;
        int file_no;
        const LayoutRow* rows;
        std::size_t count;
    };
    const Layout layouts[] = {
        {"CODE", kCodeFile, kCodeLayout, std::size(kCodeLayout)},
        {"CONF", kConfFile, kConfLayout, std::size(kConfLayout)},
        {"UID", kUidFile, kUidLayout, std::size(kUidLayout)},
        {"DB", kDbFile, kDbLayout, std::size(kDbLayout)},
        {"UDB", kUdbFile, kUdbLayout, std::size(kUdbLayout)},
        {"MATR", kMatrFile, kMatrLayout, std::size(kMatrLayout)},
    };
    for (const Layout& layout : layouts) {
        const std::vector<FieldInfo>& fields = dictionary_fields(layout.file_no);
        ASSERT_EQ(fields.size(), layout.count) << layout.name;
        for (std::size_t i = 0; i < layout.count; ++i) {
            SCOPED_TRACE(std::string(layout.name) + " field " + std::to_string(i + 1));
            const LayoutRow& want = layout.rows[i];
            EXPECT_EQ(fields[i].file_no, layout.file_no);
            EXPECT_EQ(fields[i].offset, want.offset);
            EXPECT_EQ(fields[i].length, want.length);
            EXPECT_EQ(fields[i].type, want.type);
            EXPECT_EQ(fields[i].occurs, want.occurs);
            EXPECT_EQ(fields[i].label, want.label != nullptr ? want.label : L"");
        }
    }
}

TEST_F(DictionaryTest, EveryDescriptorIsFilledAndFitsItsRecord) {
    const FieldInfo* longest = nullptr;
    for (int file_no = 0; file_no < kFileCount; ++file_no) {
        const std::vector<FieldInfo>& fields = dictionary_fields(file_no);
        for (std::size_t i = 0; i < fields.size(); ++i) {
            const FieldInfo& field = fields[i];
            SCOPED_TRACE("file " + std::to_string(file_no) + " field " + std::to_string(i + 1));
            EXPECT_EQ(field.file_no, file_no);
            EXPECT_GE(field.offset, 0);
            EXPECT_GE(field.length, 1);
            EXPECT_LE(field.length, 1024);
            EXPECT_GE(field.occurs, 1);
            EXPECT_TRUE(field.type == kText || field.type == kNumeric || field.type == kDate);
            EXPECT_LE(extent_of(field), kRecordLength);
            if (i > 0) {
                EXPECT_GE(field.offset, fields[i - 1].offset);
            }
            if (longest == nullptr || field.length > longest->length) longest = &field;
        }
    }
    // File numbers 1 to 79 carry a code; only those hold descriptors.
    for (int file_no : {0, 80, 81, 82}) EXPECT_TRUE(dictionary_fields(file_no).empty());
    ASSERT_NE(longest, nullptr);
    EXPECT_EQ(longest->file_no, 68);  // REPS
    EXPECT_EQ(longest->offset, 158);
    EXPECT_EQ(longest->length, 1024);
}

TEST_F(DictionaryTest, CodeFieldOneCoversKindAndCode) {
    const FieldInfo& whole = dictionary_fields(kCodeFile)[0];
    vb_io_blank_record(kCodeFile);
    vb_io_set_field(code_kind, FieldValue(std::wstring(L"S")));
    vb_io_set_field(code_code, FieldValue(std::wstring(L"R7A")));
    FieldValue value;
    vb_io_get_field(whole, value);
    EXPECT_EQ(text_form(value), L"SR7A");

    // The other way round, with a text longer than the eleven characters: the twelfth is cut and
    // the description behind the code stays blank.
    vb_io_set_field(whole, FieldValue(std::wstring(L"M0123456789X")));
    vb_io_get_field(code_kind, value);
    EXPECT_EQ(text_form(value), L"M");
    vb_io_get_field(code_code, value);
    EXPECT_EQ(text_form(value), L"0123456789");
    vb_io_get_field(code_description, value);
    EXPECT_EQ(text_form(value), L"");
}

// Field access through a descriptor reports it when the dictionary has not filled it, and no
// descriptor of a filled dictionary is in that state.
TEST_F(DictionaryTest, UnfilledDescriptorsAreReportedOnlyBeforeFilling) {
    test::RecordingUserInterface ui;
    reset_dictionary();
    for (const NamedFacts& facts : kNamedFacts) {
        EXPECT_EQ(facts.info->file_no, 0) << facts.name;
        EXPECT_EQ(facts.info->length, 0) << facts.name;
        EXPECT_EQ(facts.info->occurs, 0) << facts.name;
    }
    EXPECT_TRUE(all_fields().empty());
    FieldValue value = std::wstring(L"untouched");
    vb_io_get_field(code_kind, value);
    EXPECT_EQ(ui.prompts(),
              std::vector<std::wstring>{L"Field infomation structure not initialised"});
    EXPECT_EQ(text_form(value), L"untouched");

    ui.clear();
    {
        test::RealEngine real;
        init_dictionary();
    }
    for (const NamedFacts& facts : kNamedFacts) vb_io_get_field(*facts.info, value);
    for (const FieldInfo* field : all_fields()) vb_io_get_field(*field, value);
    EXPECT_TRUE(ui.prompts().empty());
}

const FieldInfo& directory_row() {
    return dictionary_fields(kDbFile)[1];
}

void expect_directory_field(const wchar_t* label) {
    const FieldInfo& named = db_directory;
    for (const FieldInfo* field : {&named, &directory_row()}) {
        EXPECT_EQ(field->label, label);
        EXPECT_EQ(field->offset, 10);
        EXPECT_EQ(field->length, 46);
        EXPECT_EQ(field->type, kText);
        EXPECT_EQ(field->occurs, 1);
        EXPECT_EQ(field->file_no, kDbFile);
    }
}

TEST(DictionaryDbType, RealEngineGivesDataDirectory) {
    reset_dictionary();
    {
        test::RealEngine real;
        if (!real.available()) GTEST_SKIP() << real.why_not();
        init_dictionary();
    }
    expect_directory_field(L"Data Directory");
    reset_dictionary();
}

TEST(DictionaryDbType, NoEngineGivesDataDirectory) {
    reset_dictionary();
    {
        test::NoEngine none;
        init_dictionary();
    }
    expect_directory_field(L"Data Directory");
    reset_dictionary();
}

// Only the answer 4 names a template directory; every other answer, error codes included, is a
// data directory. The type is asked exactly once and nothing else is asked of the engine.
TEST(DictionaryDbType, EngineAnswerChoosesTheDirectoryCaption) {
    struct Case {
        int16_t answer;
        const wchar_t* label;
    };
    const Case cases[] = {
        {4, L"Template Directory"}, {0, L"Data Directory"},
        {1, L"Data Directory"},     {3, L"Data Directory"},
        {5, L"Data Directory"},     {-1, L"Data Directory"},
        {88, L"Data Directory"},    {kConnectFailed, L"Data Directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("database type " + std::to_string(c.answer));
        reset_dictionary();
        test::FakeEngine fake;
        fake.answer("io_db_type", c.answer);
        init_dictionary();
        EXPECT_EQ(fake.entries(), std::vector<std::string>{"io_db_type"});
        expect_directory_field(c.label);
        EXPECT_EQ(dictionary_fields(kDbFile).size(), 11u);
    }
    reset_dictionary();
}

}  // namespace
}  // namespace corvel
