#include "storage/postgresql/pg_result.h"

#include "zelio32.h"

namespace zelio {
namespace {

struct Mapping {
    std::string_view prefix;  // a whole SQLSTATE, or its two-character class
    Result code;
};

// Whole codes before the classes they belong to; the first match wins.
constexpr Mapping kMappings[] = {
    // Another session holds what this statement needs; asking again later may succeed.
    {"55P03", ZELIO_LOCKED},  // lock_not_available
    {"40001", ZELIO_LOCKED},  // serialization_failure
    {"40P01", ZELIO_LOCKED},  // deadlock_detected
    // The schema of a database has gone: no database there any more.
    {"3F000", ZELIO_NO_DATABASE},  // invalid_schema_name
    {"3D000", ZELIO_NO_DATABASE},  // invalid_catalog_name: the server database is missing
    // A file's table has gone since it was opened.
    {"42P01", ZELIO_FILE_NOT_FOUND},  // undefined_table
    // The server has no room for another session.
    {"53300", ZELIO_SERVER_FULL},  // too_many_connections
    // The login is refused, or the role lacks a right.
    {"28", ZELIO_LOGIN_REFUSED},     // invalid_authorization_specification (28P01 password)
    {"42501", ZELIO_NOT_PERMITTED},  // insufficient_privilege
    // A value the table refuses, as SQLite's constraint and type errors.
    {"22", ZELIO_BAD_ARGUMENT},  // data_exception
    {"23", ZELIO_BAD_ARGUMENT},  // integrity_constraint_violation (23505 duplicate key)
    // The connection, the server or the login failed: the storage cannot be used.
    {"08", ZELIO_IO_ERROR},  // connection_exception
    {"57", ZELIO_IO_ERROR},  // operator_intervention (57P01 terminated, shut down)
    {"53", ZELIO_IO_ERROR},  // insufficient_resources (disk full, out of memory)
    {"58", ZELIO_IO_ERROR},  // system_error
    {"XX", ZELIO_IO_ERROR},  // internal_error (data corrupted)
    {"42", ZELIO_IO_ERROR},  // syntax_error_or_access_rule_violation: a damaged table
};

}  // namespace

Result result_from_sqlstate(std::string_view sqlstate) {
    if (sqlstate.size() != 5) return ZELIO_IO_ERROR;
    for (const Mapping& m : kMappings) {
        if (sqlstate.substr(0, m.prefix.size()) == m.prefix) return m.code;
    }
    return ZELIO_IO_ERROR;
}

}  // namespace zelio
