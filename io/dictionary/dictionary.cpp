#include "io/dictionary/dictionary.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

#include "io/file_table.h"
#include "io/record_ops.h"

namespace corvel {

FieldInfo code_kind;
FieldInfo code_code;
FieldInfo code_description;
FieldInfo code_remarks;
FieldInfo code_calc_type;
FieldInfo code_sentence;
FieldInfo code_custody;
FieldInfo code_source;
FieldInfo code_security;
FieldInfo conf_key;
FieldInfo conf_version;
FieldInfo uid_user_id;
FieldInfo uid_password;
FieldInfo db_name;
FieldInfo db_directory;
FieldInfo db_prefix;
FieldInfo udb_user_id;
FieldInfo udb_db_name;
FieldInfo udb_level;

namespace {

struct Row {
    int16_t file_no;
    int16_t offset;
    int16_t length;
    int16_t type;
    int16_t occurs;
    const wchar_t* label;  // nullptr where the field has no caption
};

// Files in ascending number, the fields of a file in ascending offset and, at equal offsets, in
// field order: a field's number is its position among its file's rows, which is how the named
// descriptors below and every reader of dictionary_fields find it.
// clang-format off
constexpr Row kRows[] = {
    // 1 FACT
    { 1,    0,   20, kText,     1, nullptr},
    { 1,   20,    3, kNumeric,  1, nullptr},
    { 1,   23,    4, kNumeric,  1, nullptr},
    { 1,   27,    4, kDate,     1, nullptr},
    { 1,   31,   10, kText,     1, nullptr},
    { 1,   41,   10, kText,     1, nullptr},
    { 1,   51,    4, kDate,     1, nullptr},
    { 1,   55,    1, kText,     1, nullptr},
    { 1,   56,   70, kText,     1, nullptr},
    { 1,  126,   10, kText,     1, nullptr},
    { 1,  136,    4, kNumeric,  1, nullptr},
    { 1,  140,   30, kText,     1, nullptr},
    { 1,  170,    4, kNumeric,  1, nullptr},
    { 1,  174,    1, kText,     1, nullptr},
    { 1,  175,    3, kText,     1, nullptr},
    // 2 AO
    { 2,    0,   10, kText,     1, L"A.O. Number"},
    { 2,   10,   40, kText,     1, L"Name and Initials"},
    { 2,   50,   10, kText,     1, L"Org.Unit"},
    { 2,   60,   20, kText,     1, nullptr},
    { 2,   80,   60, kText,     1, nullptr},
    { 2,  140,   30, kText,     1, nullptr},
    { 2,  170,   10, kText,     1, nullptr},
    { 2,  180,    1, kText,     1, nullptr},
    { 2,  181,    3, kNumeric,  1, nullptr},
    { 2,  184,    4, kDate,     1, nullptr},
    // 3 AUD
    { 3,    0,   10, kText,     1, nullptr},
    { 3,   10,    4, kText,     1, nullptr},
    { 3,   14,    2, kText,     1, nullptr},
    { 3,   16,   10, kNumeric,  1, nullptr},
    { 3,   26,    6, kDate,     1, nullptr},
    { 3,   32,    6, kNumeric,  1, nullptr},
    { 3,   38,    1, kText,     1, nullptr},
    { 3,   39,    1, kText,     1, nullptr},
    { 3,   40,   20, kText,     1, nullptr},
    { 3,   60,   10, kText,     1, nullptr},
    { 3,   70,   10, kText,     1, nullptr},
    { 3,   80,    4, kNumeric,  1, nullptr},
    { 3,   84,    4, kText,     1, nullptr},
    { 3,   88,    5, kText,     1, nullptr},
    { 3,   93,    1, kText,     1, nullptr},
    // 4 BUP
    { 4,    0,   10, kText,     1, nullptr},
    { 4,   10,    4, kDate,     1, nullptr},
    { 4,   14,    6, kNumeric,  1, nullptr},
    { 4,   20,   46, kText,     1, nullptr},
    { 4,   66,   30, kText,     1, nullptr},
    { 4,   96,    1, kText,     1, nullptr},
    { 4,   97,    9, kNumeric,  1, nullptr},
    // 5 CAL
    { 5,    0,    2, kText,     1, nullptr},
    { 5,    2,   40, kText,    12, nullptr},
    // 6 CODE
    { 6,    0,   11, kText,     1, nullptr},
    { 6,    0,    1, kText,     1, nullptr},  // code_kind
    { 6,    1,   10, kText,     1, L"Code"},  // code_code
    { 6,   11,   70, kText,     1, L"Description"},  // code_description
    { 6,   11,   50, kText,     1, L"Description"},
    { 6,   11,   70, kText,     1, L"Description"},
    { 6,   11,  400, kText,     1, nullptr},
    { 6,   81,  255, kText,     1, L"Remarks"},  // code_remarks
    { 6,   81,    4, kNumeric,  1, L"Reply Period"},
    { 6,   81,    4, kNumeric,  1, L"Cycle"},
    { 6,   81,    1, kText,    28, nullptr},
    { 6,   85,   10, kText,     1, nullptr},
    { 6,   95,    2, kText,     1, L"Letter"},
    { 6,   97,    2, kText,     1, L"Action Sheet"},
    { 6,  109,    1, kText,    44, nullptr},
    { 6,  336,    1, kText,     1, L"Calculation Type"},  // code_calc_type
    { 6,  336,   10, kText,     1, nullptr},
    { 6,  337,    4, kNumeric,  1, L"Retention Periods"},
    { 6,  341,    4, kNumeric,  1, L"Retention Periods"},
    { 6,  345,    1, kText,     1, L"Period Length"},
    { 6,  346,   30, kText,     1, L"Sentence"},  // code_sentence
    { 6,  376,   30, kText,     1, L"Custody"},  // code_custody
    { 6,  406,    3, kText,     1, L"Time Since"},
    { 6,  409,    1, kText,     1, nullptr},
    { 6,  410,    2, kNumeric,  1, nullptr},
    { 6,  412,   20, kText,     1, L"Source"},  // code_source
    { 6,  432,    1, kText,     1, nullptr},
    { 6,  433,    1, kText,     1, nullptr},
    { 6,  512,    6, kNumeric,  1, L"Security"},  // code_security
    // 7 CONF
    { 7,    0,    3, kText,     1, nullptr},  // conf_key
    { 7,    0,    3, kText,     1, nullptr},
    { 7,    3,    1, kText,     1, nullptr},
    { 7,    3,    1, kText,     1, nullptr},
    { 7,    3,   78, kText,    10, nullptr},
    { 7,    3,   65, kText,    10, nullptr},
    { 7,    3,   49, kText,    10, nullptr},
    { 7,    3,   50, kText,    25, nullptr},
    { 7,    3,   49, kText,    10, nullptr},
    { 7,    3,   20, kText,    38, nullptr},
    { 7,    3,   20, kText,    51, nullptr},
    { 7,    3,   20, kText,    28, nullptr},
    { 7,    3,   20, kText,    13, nullptr},
    { 7,    3,   20, kText,    21, nullptr},
    { 7,    3,  255, kText,     1, nullptr},
    { 7,    4,   20, kText,     1, nullptr},
    { 7,    4,  255, kText,     1, nullptr},
    { 7,   24,    6, kNumeric,  1, nullptr},
    { 7,   30,    1, kText,     4, nullptr},
    { 7,   34,    1, kText,     3, nullptr},
    { 7,   37,    6, kNumeric,  1, nullptr},
    { 7,   43,    8, kNumeric,  1, nullptr},
    { 7,   51,    8, kNumeric,  1, nullptr},
    { 7,   59,    1, kText,     1, nullptr},
    { 7,   60,   16, kNumeric,  1, nullptr},
    { 7,  376,    2, kNumeric,  1, nullptr},
    { 7,  378,    6, kNumeric,  1, nullptr},
    { 7,  384,    1, kText,     1, nullptr},
    { 7,  385,    1, kText,     1, nullptr},
    { 7,  386,    1, kText,     1, nullptr},
    { 7,  387,    3, kText,     1, nullptr},
    { 7,  390,    1, kText,     1, nullptr},
    { 7,  395,    6, kNumeric,  1, nullptr},
    { 7,  401,    8, kNumeric,  1, nullptr},
    { 7,  409,    1, kText,     1, nullptr},
    { 7,  410,    1, kNumeric,  1, nullptr},
    { 7,  411,    4, kDate,     1, nullptr},
    { 7,  415,    4, kText,     1, nullptr},
    { 7,  419,    1, kText,     1, nullptr},
    { 7,  420,    1, kText,     1, nullptr},
    { 7,  435,    1, kText,     1, nullptr},
    { 7,  436,    1, kText,     1, nullptr},
    { 7,  437,    1, kText,     1, nullptr},
    { 7,  438,    4, kText,     1, nullptr},  // conf_version
    { 7,  442,    1, kText,     1, nullptr},
    { 7,  443,   12, kText,    30, nullptr},
    { 7,  443,    6, kNumeric, 21, nullptr},
    { 7,  493,   49, kText,    10, nullptr},
    { 7,  575,    6, kNumeric, 21, nullptr},
    { 7,  707,    6, kNumeric, 21, nullptr},
    { 7,  713,    1, kText,    21, nullptr},
    { 7,  783,    1, kText,    21, nullptr},
    { 7,  803,   10, kText,     1, nullptr},
    { 7,  813,    6, kNumeric,  1, nullptr},
    { 7,  819,   20, kText,     1, nullptr},
    { 7,  839,    1, kText,     1, nullptr},
    { 7,  840,    1, kText,     1, nullptr},
    { 7,  841,    1, kText,     1, nullptr},
    { 7,  842,    1, kText,     1, nullptr},
    { 7,  843,    4, kNumeric,  1, nullptr},
    { 7,  847,   12, kText,     1, nullptr},
    { 7,  859,    6, kNumeric,  1, nullptr},
    { 7,  865,    1, kText,     1, nullptr},
    { 7,  866,    1, kText,     1, nullptr},
    { 7,  867,    1, kText,     1, nullptr},
    { 7,  868,    1, kNumeric,  1, nullptr},
    { 7,  869,    1, kText,     1, nullptr},
    { 7,  870,    1, kText,     1, nullptr},
    { 7,  871,    1, kText,     1, nullptr},
    { 7,  872,    1, kText,     1, nullptr},
    { 7,  873,    1, kText,     1, nullptr},
    { 7,  874,    1, kText,     1, nullptr},
    { 7,  875,   20, kText,     1, nullptr},
    { 7,  895,    1, kText,     1, nullptr},
    { 7,  896,    1, kText,     1, nullptr},
    { 7,  897,    1, kText,     1, nullptr},
    { 7,  898,    1, kText,     1, nullptr},
    { 7,  899,    1, kText,     1, nullptr},
    { 7,  900,    1, kText,     1, nullptr},
    { 7,  901,    1, kText,     1, nullptr},
    { 7,  902,    1, kText,     1, nullptr},
    { 7,  903,    1, kText,     1, nullptr},
    { 7,  904,    1, kText,     1, nullptr},
    { 7,  905,    1, kText,     1, nullptr},
    { 7,  906,   10, kText,     1, nullptr},
    { 7,  916,    8, kNumeric,  1, nullptr},
    { 7,  924,    1, kText,     1, nullptr},
    { 7,  925,   10, kText,     1, nullptr},
    { 7,  935,    1, kText,     1, nullptr},
    { 7,  936,    8, kNumeric,  1, nullptr},
    { 7,  946,    6, kNumeric,  1, nullptr},
    { 7,  952,    8, kNumeric,  1, nullptr},
    { 7,  960,   40, kText,     1, nullptr},
    { 7, 1000,   10, kText,     1, nullptr},
    { 7, 1010,  100, kText,     1, nullptr},
    { 7, 1023,    1, kText,    31, nullptr},
    { 7, 1110,    1, kNumeric,  1, nullptr},
    { 7, 1111,    4, kText,     1, nullptr},
    { 7, 1115,    4, kNumeric,  1, nullptr},
    { 7, 1119,   16, kText,     1, nullptr},
    { 7, 1135,   16, kText,     1, nullptr},
    { 7, 1151,   16, kText,     1, nullptr},
    { 7, 1167,   16, kText,     1, nullptr},
    { 7, 1183,   16, kText,     1, nullptr},
    { 7, 1199,    1, kText,     1, nullptr},
    { 7, 1200,    1, kText,     1, nullptr},
    { 7, 1201,    2, kNumeric,  1, nullptr},
    { 7, 1203,    1, kText,     1, nullptr},
    { 7, 1204,  100, kText,     1, nullptr},
    // 8 DEPT
    { 8,    0,    6, kText,     1, L"Department Number"},
    { 8,    6,   30, kText,     1, L"Department Name"},
    { 8,   36,    4, kText,     1, L"Location"},
    { 8,   40,   14, kText,     1, L"Telephone"},
    { 8,   54,    6, kNumeric,  1, L"Security"},
    // 9 DOMV
    { 9,    0,   20, kText,     1, nullptr},
    { 9,   20,    4, kNumeric,  1, nullptr},
    { 9,   24,    4, kDate,     1, nullptr},
    { 9,   28,    4, kNumeric,  1, nullptr},
    { 9,   32,   10, kText,     1, nullptr},
    { 9,   42,   10, kText,     1, nullptr},
    { 9,   52,   10, kText,     1, nullptr},
    { 9,   62,    4, kDate,     1, nullptr},
    { 9,   66,    1, kText,     1, nullptr},
    { 9,   67,    9, kText,     1, nullptr},
    // 10 DOCS
    {10,    0,   20, kText,     1, nullptr},
    {10,   20,   20, kText,     1, nullptr},
    {10,   40,    3, kNumeric,  1, nullptr},
    {10,   43,   10, kText,     1, nullptr},
    {10,   53,  150, kText,     1, nullptr},
    {10,  203,   10, kText,     1, nullptr},
    {10,  213,   40, kText,     1, nullptr},
    {10,  253,    4, kDate,     1, nullptr},
    {10,  257,    4, kDate,     1, nullptr},
    {10,  261,    4, kDate,     1, nullptr},
    {10,  265,   10, kText,     1, nullptr},
    {10,  275,   10, kText,     1, nullptr},
    {10,  285,   10, kText,     1, nullptr},
    {10,  295,    4, kText,     1, nullptr},
    {10,  299,   10, kText,     1, nullptr},
    {10,  309,   60, kText,     1, nullptr},
    {10,  369,   11, kText,     1, nullptr},
    {10,  380,    4, kDate,     1, nullptr},
    {10,  384,    4, kDate,     1, nullptr},
    {10,  388,    1, kText,     1, nullptr},
    {10,  389,    6, kNumeric,  1, nullptr},
    {10,  395,    1, kText,     1, nullptr},
    {10,  396,    1, kText,     1, nullptr},
    {10,  397,   20, kText,     1, nullptr},
    {10,  417,   15, kText,     1, nullptr},
    {10,  432,  200, kText,     1, nullptr},
    {10,  632,   20, kText,    10, nullptr},
    {10,  832,    1, kNumeric,  1, nullptr},
    {10,  833,    4, kDate,     1, nullptr},
    {10,  837,   10, kText,     1, nullptr},
    {10,  847,    4, kNumeric,  1, nullptr},
    {10,  851,    4, kDate,     1, nullptr},
    {10,  855,   20, kText,     1, nullptr},
    {10,  875,   10, kText,     1, nullptr},
    {10,  885,    4, kNumeric,  1, nullptr},
    {10,  889,    1, kText,     1, nullptr},
    {10,  890,  100, kText,     1, nullptr},
    {10,  990,    4, kText,     1, nullptr},
    {10,  994,    9, kNumeric,  1, nullptr},
    {10, 1003,    3, kNumeric,  1, nullptr},
    {10, 1006,    1, kText,     1, nullptr},
    {10, 1007,   10, kText,     1, nullptr},
    {10, 1017,    4, kNumeric,  1, nullptr},
    {10, 1021,   10, kText,     1, nullptr},
    {10, 1031,    4, kDate,     1, nullptr},
    {10, 1035,    6, kNumeric,  1, nullptr},
    {10, 1041,    1, kText,     1, nullptr},
    {10, 1042,    4, kNumeric,  1, nullptr},
    {10, 1046,    1, kText,     1, nullptr},
    {10, 1047,   10, kText,     1, nullptr},
    {10, 1057,    4, kDate,     1, nullptr},
    {10, 1061,   10, kText,     1, nullptr},
    {10, 1071,    1, kText,     1, nullptr},
    {10, 1072,    4, kNumeric,  1, nullptr},
    {10, 1076,   20, kText,     1, nullptr},
    {10, 1096,   10, kText,     1, nullptr},
    {10, 1106,   10, kText,     1, nullptr},
    {10, 1116,    1, kText,     1, nullptr},
    {10, 1117,   10, kText,     1, nullptr},
    {10, 1127,    6, kText,     1, nullptr},
    // 11 DSEQ
    {11,    0,   20, kText,     1, L"Sequence Number Key"},
    {11,   20,    8, kNumeric,  1, L"Last Number"},
    {11,   28,   25, kText,     1, L"Remarks"},
    // 12 DWFL
    {12,    0,   20, kText,     1, nullptr},
    {12,   20,    4, kNumeric,  1, nullptr},
    {12,   24,   10, kText,     1, nullptr},
    {12,   34,   10, kText,     1, nullptr},
    {12,   44,   10, kText,     1, nullptr},
    {12,   54,    4, kDate,     1, nullptr},
    {12,   58,    4, kDate,     1, nullptr},
    {12,   62,    4, kDate,     1, nullptr},
    {12,   66,    1, kText,     1, nullptr},
    {12,   67,    1, kText,     1, nullptr},
    {12,   68,  255, kText,     1, nullptr},
    {12,  323,  100, kText,     1, nullptr},
    {12,  423,    6, kNumeric,  1, nullptr},
    {12,  429,   95, kText,     1, nullptr},
    // 13 FILE
    {13,    0,   23, kText,     1, nullptr},
    {13,    0,   20, kText,     1, nullptr},
    {13,   20,    3, kNumeric,  1, nullptr},
    {13,   23,   10, kText,     1, nullptr},
    {13,   33,  200, kText,     1, nullptr},
    {13,  233,  255, kText,     1, nullptr},
    {13,  488,   11, kText,     1, nullptr},
    {13,  499,   10, kText,     1, nullptr},
    {13,  509,   10, kText,     1, nullptr},
    {13,  519,    4, kText,     1, nullptr},
    {13,  523,   10, kText,     1, nullptr},
    {13,  533,    4, kDate,     1, nullptr},
    {13,  537,    4, kDate,     1, nullptr},
    {13,  541,    4, kDate,     1, nullptr},
    {13,  545,    4, kNumeric,  1, nullptr},
    {13,  549,    4, kDate,     1, nullptr},
    {13,  553,    4, kNumeric,  1, nullptr},
    {13,  557,    1, kNumeric,  1, nullptr},
    {13,  558,    6, kNumeric,  1, nullptr},
    {13,  564,    1, kText,     1, nullptr},
    {13,  565,    1, kText,     1, nullptr},
    {13,  566,   20, kText,     1, nullptr},
    {13,  586,   15, kText,     1, nullptr},
    {13,  601,   20, kText,    10, nullptr},
    {13,  801,   10, kText,     1, nullptr},
    {13,  811,   10, kText,     1, nullptr},
    {13,  821,   10, kText,     1, nullptr},
    {13,  831,    4, kNumeric,  1, nullptr},
    {13,  835,    4, kNumeric,  1, nullptr},
    {13,  839,    6, kNumeric,  1, nullptr},
    {13,  845,    1, kText,     1, nullptr},
    {13,  846,   10, kText,     1, nullptr},
    {13,  856,    4, kDate,     1, nullptr},
    {13,  860,   10, kText,     1, nullptr},
    {13,  870,    4, kDate,     1, nullptr},
    {13,  874,    6, kNumeric,  1, nullptr},
    {13,  880,    1, kText,     1, nullptr},
    {13,  881,   10, kText,     1, nullptr},
    {13,  891,   10, kText,     1, nullptr},
    {13,  901,    1, kText,     1, nullptr},
    {13,  902,    4, kDate,     1, nullptr},
    {13,  906,   10, kText,     1, nullptr},
    {13,  916,    4, kDate,     1, nullptr},
    {13,  920,   20, kText,     1, nullptr},
    {13,  940,   10, kText,     1, nullptr},
    {13,  950,   20, kText,     1, nullptr},
    {13,  970,   20, kText,     1, nullptr},
    {13,  990,    3, kNumeric,  1, nullptr},
    {13,  993,    1, kNumeric,  1, nullptr},
    {13,  994,   60, kText,     1, nullptr},
    {13, 1054,   60, kText,     1, nullptr},
    {13, 1114,    9, kNumeric,  1, nullptr},
    {13, 1123,    1, kText,     1, nullptr},
    {13, 1124,   10, kText,     1, nullptr},
    {13, 1134,   10, kText,     1, nullptr},
    {13, 1144,    1, kText,     1, nullptr},
    {13, 1145,    4, kDate,     1, nullptr},
    {13, 1149,    1, kText,     1, nullptr},
    {13, 1150,    1, kText,     1, nullptr},
    {13, 1151,   10, kText,     1, nullptr},
    {13, 1161,   30, kText,     1, nullptr},
    {13, 1191,   65, kText,     1, nullptr},
    {13, 1256,    6, kNumeric,  1, nullptr},
    {13, 1262,    8, kNumeric,  1, nullptr},
    {13, 1270,   34, kText,     1, nullptr},
    // 14 KWTH
    {14,    0,   40, kText,     1, nullptr},
    {14,   40,    6, kNumeric,  1, nullptr},
    {14,   46,    1, kText,     1, nullptr},
    {14,   47,   10, kText,     1, nullptr},
    {14,   57,    6, kNumeric,  1, nullptr},
    {14,   63,    6, kNumeric, 15, nullptr},
    {14,  153,    6, kNumeric, 15, nullptr},
    {14,  243,    6, kNumeric, 15, nullptr},
    {14,  333,    6, kNumeric, 15, nullptr},
    {14,  423,  255, kText,     1, nullptr},
    {14,  678,    4, kDate,     1, nullptr},
    {14,  682,   10, kText,     1, nullptr},
    {14,  692,    4, kNumeric,  1, nullptr},
    {14,  696,   10, kText,     1, nullptr},
    {14,  706,    1, kNumeric,  1, nullptr},
    {14,  707,    1, kNumeric,  1, nullptr},
    {14,  708,   10, kText,     1, nullptr},
    {14,  718,   20, kText,     1, nullptr},
    {14,  738,   20, kText,     1, nullptr},
    {14,  758,    6, kNumeric,  1, nullptr},
    {14,  764,    6, kNumeric,  1, nullptr},
    {14,  770,    1, kText,     1, nullptr},
    {14,  771,    1, kText,     1, nullptr},
    {14,  772,    1, kText,     1, nullptr},
    {14,  773,   10, kText,     1, nullptr},
    {14,  783,    1, kText,     1, nullptr},
    {14,  784,   30, kText,     1, nullptr},
    {14,  814,    4, kNumeric,  1, nullptr},
    {14,  818,    3, kText,     1, nullptr},
    // 15 LOCN
    {15,    0,    4, kText,     1, L"Location Code"},
    {15,    4,   30, kText,     1, L"Description"},
    {15,   34,    6, kNumeric,  1, L"Security"},
    // 16 MOVE
    {16,    0,   20, kText,     1, nullptr},
    {16,   20,    4, kDate,     1, nullptr},
    {16,   24,    4, kNumeric,  1, nullptr},
    {16,   28,   10, kText,     1, nullptr},
    {16,   38,    4, kText,     1, nullptr},
    {16,   42,    1, kText,     1, nullptr},
    // 17 ORG
    {17,    0,   10, kText,     1, nullptr},
    {17,   10,   40, kText,     1, nullptr},
    {17,   50,   10, kText,     1, nullptr},
    {17,   60,   10, kText,     1, nullptr},
    {17,   70,    4, kText,     1, nullptr},
    {17,   74,    6, kText,     1, nullptr},
    {17,   80,    1, kText,     1, nullptr},
    {17,   81,    6, kNumeric,  1, nullptr},
    // 18 PL
    {18,    0,    4, kText,     1, nullptr},
    {18,    4,   10, kText,     1, nullptr},
    {18,   14,   20, kText,     1, nullptr},
    {18,   34,    1, kText,     1, nullptr},
    {18,   35,    4, kNumeric,  1, nullptr},
    // 19 PHRA
    {19,    0,   10, kText,     1, nullptr},
    {19,   10,   60, kText,     1, nullptr},
    {19,   70,   10, kText,     1, nullptr},
    {19,   80,   10, kText,     1, nullptr},
    {19,   90,    4, kDate,     1, nullptr},
    {19,   94,    1, kText,     1, nullptr},
    {19,   95,    3, kNumeric,  1, nullptr},
    {19,   98,    3, kNumeric,  1, nullptr},
    // 20 SACT
    {20,    0,   10, kText,     1, nullptr},
    {20,   10,   50, kText,     1, nullptr},
    {20,   60,    4, kNumeric,  1, nullptr},
    {20,   64,    1, kText,     1, nullptr},
    {20,   65,   10, kText,     1, nullptr},
    {20,   75,   10, kText,     1, nullptr},
    {20,   85,   20, kText,     1, nullptr},
    {20,  105,    4, kNumeric,  1, nullptr},
    {20,  109,    1, kText,     1, nullptr},
    {20,  110,    6, kNumeric,  1, nullptr},
    // 21 SEQ
    {21,    0,   20, kText,     1, L"Sequence Number Key"},
    {21,   20,    8, kNumeric,  1, L"Last Number"},
    {21,   28,   35, kText,     1, L"Remarks"},
    // 22 SNDR
    {22,    0,   10, kText,     1, nullptr},
    {22,   10,   50, kText,     1, nullptr},
    {22,   60,   50, kText,     1, nullptr},
    {22,  110,   60, kText,     1, nullptr},
    {22,  170,   60, kText,     5, nullptr},
    {22,  470,   10, kText,     1, nullptr},
    {22,  480,   15, kText,     1, nullptr},
    {22,  495,   15, kText,     1, nullptr},
    {22,  510,    1, kText,     1, nullptr},
    {22,  511,    1, kText,     1, nullptr},
    {22,  512,    1, kText,     1, nullptr},
    // 23 THES
    {23,    0,   20, kText,     1, L"Word"},
    {23,   20,   55, kText,     1, L"Equivalents"},
    // 24 UID
    {24,    0,   30, kText,     1, nullptr},  // uid_user_id
    {24,   30,   30, kText,     1, nullptr},
    {24,   60,   10, kText,     1, nullptr},  // uid_password
    {24,   70,    5, kText,     1, nullptr},
    {24,   75,   16, kText,     1, nullptr},
    {24,   91,   16, kText,     1, nullptr},
    {24,  107,   16, kText,     1, nullptr},
    {24,  123,   16, kText,     1, nullptr},
    {24,  139,   16, kText,     1, nullptr},
    {24,  155,   10, kText,     1, nullptr},
    {24,  165,   10, kText,     1, nullptr},
    {24,  175,    1, kText,     1, nullptr},
    {24,  176,   50, kText,     1, nullptr},
    // 25 WORD
    {25,    0,   20, kText,     1, L"Word"},
    // 26 DB
    {26,    0,   10, kText,     1, L"Database Name"},  // db_name
    {26,   10,   46, kText,     1, L"Data Directory"},  // db_directory, caption set by the engine
    {26,   56,   30, kText,     1, L"Description"},
    {26,   86,   30, kText,     1, L"Image Directory"},
    {26,  116,    3, kText,     1, L"Database Prefix"},  // db_prefix
    {26,  119,    1, kText,     1, L"Valid"},
    {26,  120,  200, kText,     1, L"FTP Server Name"},
    {26,  320,    6, kText,     1, L"FTP Port Number"},
    {26,  326,  250, kText,     1, L"FTP Remote Path"},
    {26,  576,   50, kText,     1, L"FTP User Name"},
    {26,  636,   50, kText,     1, L"FTP Password"},
    // 27 PL
    {27,    0,    4, kText,     1, nullptr},
    {27,    4,   10, kText,     1, nullptr},
    {27,   14,   14, kText,     1, nullptr},
    {27,   28,    1, kText,     1, nullptr},
    // 28 PL
    {28,    0,    4, kText,     1, nullptr},
    {28,    4,   10, kText,     1, nullptr},
    {28,   14,   14, kText,     1, nullptr},
    {28,   28,    1, kText,     1, nullptr},
    // 29 REMO
    {29,    0,   20, kText,     1, nullptr},
    {29,   20,    4, kDate,     1, nullptr},
    {29,   24,   10, kText,     1, nullptr},
    {29,   34,    4, kNumeric,  1, nullptr},
    // 30 MATR
    {30,    0,    5, kText,     1, nullptr},
    {30,    5,  250, kText,     1, nullptr},
    {30,  255,  250, kText,     1, nullptr},
    {30,  505,  250, kText,     1, nullptr},
    {30,  755,  250, kText,     1, nullptr},
    {30, 1005,   18, kText,     1, nullptr},
    // 33 EDAT
    {33,    0,   20, kText,     1, nullptr},
    {33,   20,   10, kText,     1, nullptr},
    {33,   30,    4, kDate,     1, nullptr},
    {33,   34,    4, kNumeric,  1, nullptr},
    {33,   38,   46, kText,     1, nullptr},
    // 34 BOX
    {34,    0,   15, kText,     1, nullptr},
    {34,   15,   10, kText,     1, nullptr},
    {34,   25,   25, kText,     1, nullptr},
    {34,   50,   10, kText,     1, nullptr},
    {34,   60,    4, kDate,     1, nullptr},
    {34,   64,   10, kText,     1, nullptr},
    {34,   74,   10, kText,     1, nullptr},
    {34,   84,    4, kDate,     1, nullptr},
    {34,   88,    4, kNumeric,  1, nullptr},
    {34,   92,    1, kNumeric,  1, nullptr},
    {34,   93,    6, kNumeric,  1, nullptr},
    {34,   99,   70, kText,     1, nullptr},
    {34,  169,   70, kText,     1, nullptr},
    {34,  239,   20, kText,     1, nullptr},
    {34,  259,   20, kText,     1, nullptr},
    {34,  279,    4, kNumeric,  1, nullptr},
    {34,  283,   10, kText,     1, nullptr},
    {34,  293,    4, kDate,     1, nullptr},
    {34,  297,   10, kText,     1, nullptr},
    {34,  307,    4, kNumeric,  1, nullptr},
    {34,  311,   10, kText,     1, nullptr},
    {34,  321,    1, kText,     1, nullptr},
    {34,  322,   70, kText,     1, nullptr},
    {34,  392,    4, kText,     1, nullptr},
    {34,  396,   10, kText,     1, nullptr},
    {34,  406,    6, kNumeric,  1, nullptr},
    {34,  412,    6, kNumeric,  1, nullptr},
    {34,  418,   53, kText,     1, nullptr},
    // 35 BOXT
    {35,    0,   10, kText,     1, L"Box Type Code"},
    {35,   10,   50, kText,     1, L"Description"},
    // 36 RPST
    {36,    0,   25, kText,     1, L"Records Center"},
    {36,   25,   50, kText,     5, L"Address"},
    // 37 SPCE
    {37,    0,   10, kText,     1, nullptr},
    {37,   10,   10, kText,     1, L"Space No"},
    {37,   20,   10, kText,     1, nullptr},
    {37,   30,   10, kText,     1, nullptr},
    {37,   40,   10, kText,     1, nullptr},
    {37,   50,    6, kNumeric,  1, L"Capacity"},
    {37,   56,    6, kNumeric,  1, L"Space Left"},
    {37,   62,   10, kText,     1, L"Box Type"},
    {37,   72,  100, kText,     1, nullptr},
    {37,  172,    1, kText,     1, nullptr},
    {37,  173,    6, kNumeric,  1, nullptr},
    {37,  179,    4, kDate,     1, nullptr},
    {37,  183,   10, kText,     1, nullptr},
    {37,  193,   29, kText,     1, nullptr},
    // 38 CONT
    {38,    0,   20, kText,     1, nullptr},
    {38,   20,    3, kNumeric,  1, nullptr},
    {38,   23,  488, kText,     1, nullptr},
    // 39 BXMV
    {39,    0,   15, kText,     1, nullptr},
    {39,   15,    4, kDate,     1, nullptr},
    {39,   19,    4, kNumeric,  1, nullptr},
    {39,   23,   25, kText,     1, nullptr},
    {39,   48,   10, kText,     1, nullptr},
    {39,   58,    1, kText,     1, nullptr},
    // 41 BXCT
    {41,    0,   15, kText,     1, nullptr},
    {41,   15,    4, kNumeric,  1, nullptr},
    {41,   19,   40, kText,     1, nullptr},
    {41,   59,    4, kDate,     1, nullptr},
    {41,   63,    1, kText,     1, nullptr},
    // 42 SERS
    {42,    0,   10, kText,     1, L"Series Code"},
    {42,   10,   50, kText,     1, L"Title"},
    {42,   60,    4, kDate,     1, L"Start Date"},
    {42,   64,    4, kDate,     1, L"End Date"},
    {42,   68,   10, kText,     1, L"Retention Code"},
    {42,   78,    6, kText,     1, L"Department Code"},
    {42,   84,    4, kNumeric,  1, L"Security"},
    // 43 UCFG
    {43,    0,   30, kText,     1, nullptr},
    {43,   30,   40, kText,     1, nullptr},
    {43,   70,   50, kText,     1, nullptr},
    {43,  120,    4, kText,     1, nullptr},
    {43,  124,    4, kNumeric,  1, nullptr},
    // 44 CIT
    {44,    0,   10, kText,     1, L"Citation No."},
    {44,   10,   70, kText,     1, L"Description"},
    {44,   80,  255, kText,     1, nullptr},
    {44,  335,  255, kText,     1, nullptr},
    {44,  590,  255, kText,     1, nullptr},
    {44,  845,    4, kDate,     1, nullptr},
    {44,  849,    4, kDate,     1, nullptr},
    {44,  853,   38, kText,     1, nullptr},
    // 45 CIDI
    {45,    0,   10, kText,     1, L"Retention Code"},
    {45,   10,   20, kText,     1, L"Citation No."},
    // 53 KREL
    {53,    0,   18, kText,     1, nullptr},
    {53,   18,    2, kText,     1, nullptr},
    {53,   20,   18, kText,     1, nullptr},
    {53,   38,    2, kText,     1, nullptr},
    // 54 VIT
    {54,    0,   20, kText,     1, nullptr},
    {54,   20,   10, kText,     1, nullptr},
    {54,   30,    4, kDate,     1, nullptr},
    {54,   34,    4, kDate,     1, nullptr},
    {54,   38,  255, kText,     1, nullptr},
    {54,  293,  140, kText,     1, nullptr},
    // 55 STOP
    {55,    0,   20, kText,     1, L"Noise word"},
    // 56 FILT
    {56,    0,   30, kText,     1, nullptr},
    {56,   30,   20, kText,     1, nullptr},
    {56,   50,    4, kText,     1, nullptr},
    {56,   54,    1, kText,     1, nullptr},
    {56,   55,   20, kText,    10, nullptr},
    {56,  255,    2, kText,    10, nullptr},
    {56,  275,   28, kText,     3, nullptr},
    {56,  359,    1, kText,    10, nullptr},
    {56,  369,    1, kNumeric,  1, nullptr},
    {56,  370,    4, kDate,     1, nullptr},
    {56,  374,   10, kText,     1, nullptr},
    {56,  384,    1, kNumeric,  1, nullptr},
    {56,  385,    1, kText,     1, nullptr},
    {56,  386,    1, kText,     1, nullptr},
    {56,  387,    4, kNumeric,  1, nullptr},
    {56,  391,    4, kNumeric,  1, nullptr},
    {56,  395,    1, kText,     1, nullptr},
    {56,  396,    5, kText,     1, nullptr},
    // 57 ATTS
    {57,    0,   20, kText,     1, nullptr},
    {57,   20,    3, kNumeric,  1, nullptr},
    {57,   23,   30, kText,     1, nullptr},
    {57,   53,  100, kText,     1, nullptr},
    {57,  153,    1, kText,     1, nullptr},
    {57,  154,    4, kNumeric,  1, nullptr},
    {57,  158,   10, kText,     1, nullptr},
    {57,  168,    4, kDate,     1, nullptr},
    {57,  172,   10, kText,     1, nullptr},
    {57,  182,    4, kNumeric,  1, nullptr},
    {57,  186,   96, kText,     1, nullptr},
    {57,  282,    2, kNumeric,  1, nullptr},
    {57,  284,    1, kText,     1, nullptr},
    {57,  285,    3, kText,     1, nullptr},
    // 58 VERS
    {58,    0,   20, kText,     1, nullptr},
    {58,   20,    3, kNumeric,  1, nullptr},
    {58,   23,    4, kDate,     1, nullptr},
    {58,   27,    6, kNumeric,  1, nullptr},
    {58,   33,   10, kText,     1, nullptr},
    {58,   43,  255, kText,     1, nullptr},
    {58,  298,  255, kText,     1, nullptr},
    {58,  553,    4, kText,     1, nullptr},
    {58,  557,    9, kNumeric,  1, nullptr},
    {58,  566,    1, kText,     1, nullptr},
    {58,  567,   10, kText,     1, nullptr},
    {58,  577,    4, kNumeric,  1, nullptr},
    {58,  581,   68, kText,     1, nullptr},
    // 59 COMP
    {59,    0,   20, kText,     1, nullptr},
    {59,   20,   20, kText,     1, nullptr},
    {59,   40,    3, kNumeric,  1, nullptr},
    {59,   43,    1, kText,     1, nullptr},
    {59,   44,  255, kText,     1, nullptr},
    {59,  299,  200, kText,     1, nullptr},
    {59,  499,    4, kDate,     1, nullptr},
    {59,  503,   10, kText,     1, nullptr},
    {59,  513,    6, kNumeric,  1, nullptr},
    {59,  519,    1, kText,     1, nullptr},
    {59,  520,   34, kText,     1, nullptr},
    // 61 IDXM
    {61,    0,   10, kText,     1, nullptr},
    {61,   10,   30, kText,     1, nullptr},
    {61,   40,  100, kText,     1, nullptr},
    {61,  140,    1, kText,     1, nullptr},
    // 62 RSDV
    {62,    0,    4, kText,     1, nullptr},
    {62,    4,    8, kNumeric,  1, nullptr},
    {62,   12,    1, kText,     1, nullptr},
    // 63 SLCT
    {63,    0,   30, kText,     1, nullptr},
    {63,   30,   20, kText,     1, nullptr},
    {63,   50,    4, kText,     1, nullptr},
    {63,   54,  255, kText,     1, nullptr},
    {63,  309,    4, kNumeric,  1, nullptr},
    {63,  313,    1, kNumeric,  1, nullptr},
    {63,  314,    4, kDate,     1, nullptr},
    {63,  318,   10, kText,     1, nullptr},
    {63,  328,    4, kNumeric,  1, nullptr},
    {63,  332,   10, kText,     1, nullptr},
    {63,  342,    1, kText,     1, nullptr},
    {63,  343,    6, kNumeric,  1, nullptr},
    {63,  349,    1, kText,     1, nullptr},
    {63,  350,   26, kText,     1, nullptr},
    // 64 RELD
    {64,    0,   20, kText,     1, nullptr},
    {64,   20,    3, kNumeric,  1, nullptr},
    {64,   23,   20, kText,     1, nullptr},
    {64,   43,    3, kNumeric,  1, nullptr},
    {64,   46,   10, kText,     1, nullptr},
    {64,   56,  255, kText,     1, nullptr},
    {64,  311,    4, kDate,     1, nullptr},
    {64,  315,   10, kText,     1, nullptr},
    {64,  325,    4, kNumeric,  1, nullptr},
    {64,  329,   10, kText,     1, nullptr},
    {64,  339,    1, kNumeric,  1, nullptr},
    {64,  340,    1, kText,     1, nullptr},
    {64,  341,   27, kText,     1, nullptr},
    // 65 LEKT
    {65,    0,   30, kText,     1, nullptr},
    {65,   30,   10, kText,     1, nullptr},
    {65,   40,   10, kText,     1, nullptr},
    {65,   50,    4, kNumeric,  1, nullptr},
    {65,   54,    4, kDate,     1, nullptr},
    {65,   58,   60, kText,     1, nullptr},
    {65,  118,    1, kNumeric,  1, nullptr},
    {65,  119,    9, kText,     1, nullptr},
    // 66 IDXQ
    {66,    0,    1, kText,     1, nullptr},
    {66,    1,    8, kNumeric,  1, nullptr},
    // 67 AIMC
    {67,    0,    8, kNumeric,  1, nullptr},
    // 68 REPS
    {68,    0,   10, kText,     1, nullptr},
    {68,   10,   50, kText,     1, nullptr},
    {68,   60,   30, kText,     1, nullptr},
    {68,   90,   10, kText,     1, nullptr},
    {68,  100,    1, kText,     1, nullptr},
    {68,  101,    4, kDate,     1, nullptr},
    {68,  105,   10, kText,     1, nullptr},
    {68,  115,    4, kDate,     1, nullptr},
    {68,  119,   10, kText,     1, nullptr},
    {68,  129,    1, kText,     1, nullptr},
    {68,  130,   28, kText,     1, nullptr},
    {68,  158, 1024, kText,     1, nullptr},
    {68, 1182,   26, kText,     1, nullptr},
    // 69 REPO
    {69,    0,   10, kText,     1, nullptr},
    {69,   10,   30, kText,     1, nullptr},
    {69,   40,  100, kText,     1, nullptr},
    {69,  140,   50, kText,     1, nullptr},
    {69,  190,    1, kNumeric,  1, nullptr},
    {69,  191,    4, kDate,     1, nullptr},
    {69,  195,    9, kText,     1, nullptr},
    // 71 UDB
    {71,    0,   30, kText,     1, nullptr},  // udb_user_id
    {71,   30,   10, kText,     1, nullptr},  // udb_db_name
    {71,   40,   10, kText,     1, nullptr},
    {71,   50,   10, kText,     1, nullptr},  // udb_level
    // 72 ASEC
    {72,    0,   10, kText,     1, nullptr},
    {72,   10,    1, kText,     1, nullptr},
    {72,   11,    6, kNumeric,  1, nullptr},
    // 73 SEC
    {73,    0,    6, kNumeric,  1, nullptr},
    {73,    6,   30, kText,     1, nullptr},
    // 74 EXT
    {74,    0,   20, kText,     1, nullptr},
    {74,   20,    3, kNumeric,  1, nullptr},
    {74,   23,   10, kText,     1, nullptr},
    {74,   33,  255, kText,     1, nullptr},
    {74,  288,  255, kText,     1, nullptr},
    {74,  543,  255, kText,     1, nullptr},
    {74,  798,  255, kText,     1, nullptr},
    {74, 1053,    4, kText,     1, nullptr},
    {74, 1057,    9, kNumeric,  1, nullptr},
    {74, 1066,    4, kDate,     1, nullptr},
    {74, 1070,   10, kText,     1, nullptr},
    {74, 1080,    4, kDate,     1, nullptr},
    {74, 1084,   10, kText,     1, nullptr},
    {74, 1094,    1, kNumeric,  1, nullptr},
    {74, 1095,    1, kText,     1, nullptr},
    {74, 1096,    6, kNumeric,  1, nullptr},
    {74, 1102,   20, kText,     1, nullptr},
    {74, 1122,   10, kText,     1, nullptr},
    {74, 1132,   10, kText,     1, nullptr},
    {74, 1142,    1, kText,     1, nullptr},
    {74, 1143,    4, kNumeric,  1, nullptr},
    {74, 1147,    4, kText,     1, nullptr},
    {74, 1151,   76, kText,     1, nullptr},
    // 75 FRZ
    {75,    0,   20, kText,     1, nullptr},
    {75,   20,    4, kDate,     1, nullptr},
    {75,   24,    4, kDate,     1, nullptr},
    {75,   28,   10, kText,     1, nullptr},
    {75,   38,  255, kText,     1, nullptr},
    {75,  293,   10, kText,     1, nullptr},
    {75,  303,    1, kText,     1, nullptr},
    {75,  304,    9, kNumeric,  1, nullptr},
    // 76 SSEC
    {76,    0,   10, kText,     1, nullptr},
    {76,   10,    1, kText,     1, nullptr},
    {76,   11,    6, kNumeric,  1, nullptr},
    // 77 AUT
    {77,    0,   40, kText,     1, L"Author Name"},
    {77,   40,    1, kText,     1, L"Author Type"},
    {77,   41,   10, kText,     1, L"Salutation"},
    {77,   51,   40, kText,     1, L"Title"},
    {77,   91,   60, kText,     1, L"Organisation"},
    {77,  151,   50, kText,     1, L"Address1"},
    {77,  201,   50, kText,     1, L"Address2"},
    {77,  251,   50, kText,     1, L"Address3"},
    {77,  301,   50, kText,     1, L"Address4"},
    {77,  351,   20, kText,     1, L"Phone"},
    {77,  371,   20, kText,     1, L"Fax"},
    {77,  391,   64, kText,     1, L"Email"},
    {77,  455,   20, kText,     1, L"Mobile"},
    {77,  475,    6, kNumeric,  1, L"Security"},
    {77,  481,   40, kText,     1, L"Portfolio"},
    // 78 NOTE
    {78,    0,   20, kText,     1, nullptr},
    {78,   20,    4, kNumeric,  1, nullptr},
    {78,   24,    4, kDate,     1, nullptr},
    {78,   28,  484, kText,     1, nullptr},
    // 79 RULE
    {79,    0,   30, kText,     1, L"Name"},
    {79,   30,   70, kText,     1, L"Description"},
    {79,  100,    5, kText,     1, L"Tag Delimiter Begin"},
    {79,  105,    5, kText,     1, L"Tag Delimiter End"},
    {79,  110,  255, kText,     1, L"Electronic Document Attributes"},
    {79,  365,  255, kText,     1, L"Document Profile Tags"},
    {79,  620,  255, kText,     1, L"File Profile Tags"},
    {79,  875,  255, kText,     1, L"Keyword Search String"},
    {79, 1130,    1, kText,     1, L"Abstract Info"},
    {79, 1131,  145, kText,     1, L"Abstract Text"},
    {79, 1276,   20, kText,     1, L"Document Registration No."},
    {79, 1296,    1, kText,     1, L"Document Create Option"},
    {79, 1297,   20, kText,     1, L"Document Clone Registration No."},
    {79, 1317,   20, kText,     1, L"Document Sequence"},
    {79, 1337,    1, kText,     1, L"Attached Doc"},
    {79, 1338,    1, kText,     1, L"File Create Option"},
    {79, 1339,   20, kText,     1, L"File Clone No."},
    {79, 1359,    3, kNumeric,  1, L"File Clone Part No."},
    {79, 1362,   20, kText,     1, L"File Attach No."},
    {79, 1382,    3, kNumeric,  1, L"File Attach Part No."},
    {79, 1385,   10, kText,     1, L"Database Name."},
};
// clang-format on

constexpr bool rows_in_order() {
    for (std::size_t i = 1; i < std::size(kRows); ++i) {
        const Row& before = kRows[i - 1];
        const Row& row = kRows[i];
        if (row.file_no < before.file_no ||
            (row.file_no == before.file_no && row.offset < before.offset)) {
            return false;
        }
    }
    return true;
}
static_assert(rows_in_order(), "rows must be grouped by file and ascending in offset");

constexpr bool rows_fit() {
    for (const Row& row : kRows) {
        if (row.file_no < 1 || row.file_no >= kFileCount || row.offset < 0 || row.length < 1 ||
            row.length > 1024 || row.occurs < 1 ||
            row.offset + row.length * row.occurs > kRecordLength) {
            return false;
        }
    }
    return true;
}
static_assert(rows_fit(), "every field must lie inside a record buffer");

constexpr bool same_text(const wchar_t* a, const wchar_t* b) {
    if (a == nullptr || b == nullptr) return a == b;
    for (; *a != L'\0' && *a == *b; ++a, ++b) {
    }
    return *a == *b;
}

constexpr const Row* row_at(int16_t file_no, int field) {
    int seen = 0;
    for (const Row& row : kRows) {
        if (row.file_no == file_no && ++seen == field) return &row;
    }
    return nullptr;
}

struct NamedField {
    FieldInfo* info;
    int field;     // its number in its file
    Row expected;  // what the rows must hold at that number
};

constexpr NamedField kNamed[] = {
    {&code_kind, 2, {kCodeFile, 0, 1, kText, 1, nullptr}},
    {&code_code, 3, {kCodeFile, 1, 10, kText, 1, L"Code"}},
    {&code_description, 4, {kCodeFile, 11, 70, kText, 1, L"Description"}},
    {&code_remarks, 8, {kCodeFile, 81, 255, kText, 1, L"Remarks"}},
    {&code_calc_type, 16, {kCodeFile, 336, 1, kText, 1, L"Calculation Type"}},
    {&code_sentence, 21, {kCodeFile, 346, 30, kText, 1, L"Sentence"}},
    {&code_custody, 22, {kCodeFile, 376, 30, kText, 1, L"Custody"}},
    {&code_source, 26, {kCodeFile, 412, 20, kText, 1, L"Source"}},
    {&code_security, 29, {kCodeFile, 512, 6, kNumeric, 1, L"Security"}},
    {&conf_key, 1, {kConfFile, 0, 3, kText, 1, nullptr}},
    {&conf_version, 44, {kConfFile, 438, 4, kText, 1, nullptr}},
    {&uid_user_id, 1, {kUidFile, 0, 30, kText, 1, nullptr}},
    {&uid_password, 3, {kUidFile, 60, 10, kText, 1, nullptr}},
    {&db_name, 1, {kDbFile, 0, 10, kText, 1, L"Database Name"}},
    {&db_directory, 2, {kDbFile, 10, 46, kText, 1, L"Data Directory"}},
    {&db_prefix, 5, {kDbFile, 116, 3, kText, 1, L"Database Prefix"}},
    {&udb_user_id, 1, {kUdbFile, 0, 30, kText, 1, nullptr}},
    {&udb_db_name, 2, {kUdbFile, 30, 10, kText, 1, nullptr}},
    {&udb_level, 4, {kUdbFile, 50, 10, kText, 1, nullptr}},
};

constexpr bool named_rows_agree() {
    for (const NamedField& named : kNamed) {
        const Row* row = row_at(named.expected.file_no, named.field);
        if (row == nullptr || row->offset != named.expected.offset ||
            row->length != named.expected.length || row->type != named.expected.type ||
            row->occurs != named.expected.occurs || !same_text(row->label, named.expected.label)) {
            return false;
        }
    }
    return true;
}
static_assert(named_rows_agree(), "a named descriptor disagrees with its row");

constexpr int kDirectoryField = 2;

std::array<std::vector<FieldInfo>, kFileCount> g_fields;

FieldInfo to_field_info(const Row& row) {
    std::wstring label = row.label != nullptr ? row.label : L"";
    return FieldInfo{row.offset, row.length, row.type, row.occurs, row.file_no, std::move(label)};
}

}  // namespace

void init_dictionary() {
    for (std::vector<FieldInfo>& fields : g_fields) fields.clear();
    for (const Row& row : kRows) g_fields[row.file_no].push_back(to_field_info(row));
    // Only the caption depends on the engine's answer; the field is the same for every type.
    g_fields[kDbFile][kDirectoryField - 1].label =
        vb_io_db_type() == kTemplateDbType ? L"Template Directory" : L"Data Directory";
    for (const NamedField& named : kNamed) {
        *named.info = g_fields[named.expected.file_no][named.field - 1];
    }
}

const std::vector<FieldInfo>& dictionary_fields(int file_no) {
    if (file_no < 0 || file_no >= kFileCount) {
        throw std::out_of_range("dictionary_fields: no file number " + std::to_string(file_no));
    }
    return g_fields[file_no];
}

void reset_dictionary() {
    for (std::vector<FieldInfo>& fields : g_fields) fields.clear();
    for (const NamedField& named : kNamed) *named.info = FieldInfo{};
}

}  // namespace corvel
