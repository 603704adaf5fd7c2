// The data dictionary: one field descriptor for every field of the record layouts the program
// knows, and the named descriptors through which the rest of the program reaches its fields.
#pragma once

#include <vector>

#include "io/field_access.h"

namespace corvel {

// The named descriptors. Each is all zero until init_dictionary fills it and read-only after
// that; callers pass them by reference to vb_io_get_field and vb_io_set_field.
extern FieldInfo code_kind;
extern FieldInfo code_code;
extern FieldInfo code_description;
extern FieldInfo code_remarks;
extern FieldInfo code_calc_type;
extern FieldInfo code_sentence;
extern FieldInfo code_custody;
extern FieldInfo code_source;
extern FieldInfo code_security;
extern FieldInfo conf_key;
extern FieldInfo conf_version;
extern FieldInfo uid_user_id;
extern FieldInfo uid_password;
extern FieldInfo db_name;
extern FieldInfo db_directory;
extern FieldInfo db_prefix;
extern FieldInfo udb_user_id;
extern FieldInfo udb_db_name;
extern FieldInfo udb_level;

// The database type for which db_directory is labelled "Template Directory".
inline constexpr int16_t kTemplateDbType = 4;

// Fills every descriptor of every file, the named ones included, replacing whatever an earlier
// call left. Asks the engine once for its database type (vb_io_db_type), which only chooses the
// label of db_directory: "Template Directory" for 4, "Data Directory" for any other answer, an
// error code or a missing engine included. Cannot fail; needs no engine connection.
void init_dictionary();

// The descriptors of file_no in field order: field n of the file is element n - 1. Empty for a
// file without descriptors and before init_dictionary. The reference stays valid for the whole
// run; its contents change only through init_dictionary and reset_dictionary.
// std::out_of_range outside 0 to 82.
const std::vector<FieldInfo>& dictionary_fields(int file_no);

// Puts the dictionary back to its state at program start: no descriptors, every named one all
// zero, so that field access through it reports the unfilled descriptor. For tests and for a
// front end that runs the program twice in one process.
void reset_dictionary();

}  // namespace corvel
