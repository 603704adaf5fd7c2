#include "tools/file_list.h"

namespace zelio::tool {
namespace {

// Key lengths: the ones the program reads by (CODE 11, CONF 3, UID 30, DB 10, UDB 40, MATR 5),
// the whole record for the two files of one word, and 10 for the rest, or the record's extent
// where that is shorter.
constexpr FileSpec kFiles[] = {
    {"FACT", 0, 10}, {"AO", 0, 10},   {"AUD", 0, 10},  {"BUP", 0, 10},  {"CAL", 0, 10},
    {"CODE", 0, 11}, {"CONF", 0, 3},  {"DEPT", 0, 10}, {"DOMV", 0, 10}, {"DOCS", 0, 10},
    {"DSEQ", 0, 10}, {"DWFL", 0, 10}, {"FILE", 0, 10}, {"KWTH", 0, 10}, {"LOCN", 0, 10},
    {"MOVE", 0, 10}, {"ORG", 0, 10},  {"PL", 0, 10},   {"PHRA", 0, 10}, {"SACT", 0, 10},
    {"SEQ", 0, 10},  {"SNDR", 0, 10}, {"THES", 0, 10}, {"UID", 0, 30},  {"WORD", 0, 20},
    {"DB", 0, 10},   {"PL", 2, 10},   {"PL", 1, 10},   {"REMO", 0, 10}, {"MATR", 0, 5},
    {"CENS", 0, 10}, {"DMS", 0, 10},  {"EDAT", 0, 10}, {"BOX", 0, 10},  {"BOXT", 0, 10},
    {"RPST", 0, 10}, {"SPCE", 0, 10}, {"CONT", 0, 10}, {"BXMV", 0, 10}, {"BUPO", 0, 10},
    {"BXCT", 0, 10}, {"SERS", 0, 10}, {"UCFG", 0, 10}, {"CIT", 0, 10},  {"CIDI", 0, 10},
    {"AOLD", 0, 10}, {"DOMO", 0, 10}, {"FACO", 0, 10}, {"MOVO", 0, 10}, {"ORGO", 0, 10},
    {"MOV1", 0, 10}, {"FAC1", 0, 10}, {"KREL", 0, 10}, {"VIT", 0, 10},  {"STOP", 0, 20},
    {"FILT", 0, 10}, {"ATTS", 0, 10}, {"VERS", 0, 10}, {"COMP", 0, 10}, {"AUD1", 0, 10},
    {"IDXM", 0, 10}, {"RSDV", 0, 10}, {"SLCT", 0, 10}, {"RELD", 0, 10}, {"LEKT", 0, 10},
    {"IDXQ", 0, 9},  {"AIMC", 0, 8},  {"REPS", 0, 10}, {"REPO", 0, 10}, {"COP1", 0, 10},
    {"UDB", 0, 40},  {"ASEC", 0, 10}, {"SEC", 0, 10},  {"EXT", 0, 10},  {"FRZ", 0, 10},
    {"SSEC", 0, 10}, {"AUT", 0, 10},  {"NOTE", 0, 10}, {"RULE", 0, 10},
};
static_assert(sizeof kFiles / sizeof kFiles[0] == 79);

}  // namespace

std::span<const FileSpec> standard_files() {
    return kFiles;
}

}  // namespace zelio::tool
