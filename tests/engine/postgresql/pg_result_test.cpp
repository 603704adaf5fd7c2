// Server errors as engine result codes: every row of the table in docs/engine.md.
#include "storage/postgresql/pg_result.h"

#include <gtest/gtest.h>

#include "zelio32.h"

namespace {

TEST(PgResultTest, SqlstatesMapToTheDocumentedCodes) {
    const struct {
        const char* sqlstate;
        int code;
    } cases[] = {
        {"55P03", ZELIO_LOCKED},        {"40001", ZELIO_LOCKED},
        {"40P01", ZELIO_LOCKED},        {"3F000", ZELIO_NO_DATABASE},
        {"3D000", ZELIO_NO_DATABASE},   {"42P01", ZELIO_FILE_NOT_FOUND},
        {"53300", ZELIO_SERVER_FULL},   {"53100", ZELIO_IO_ERROR},
        {"23505", ZELIO_BAD_ARGUMENT},  {"23502", ZELIO_BAD_ARGUMENT},
        {"22021", ZELIO_BAD_ARGUMENT},  {"08006", ZELIO_IO_ERROR},
        {"08001", ZELIO_IO_ERROR},      {"57P01", ZELIO_IO_ERROR},
        {"28P01", ZELIO_LOGIN_REFUSED}, {"42703", ZELIO_IO_ERROR},
        {"42501", ZELIO_NOT_PERMITTED}, {"XX001", ZELIO_IO_ERROR},
        {"58030", ZELIO_IO_ERROR},      {"P0001", ZELIO_IO_ERROR},
        {"", ZELIO_IO_ERROR},           {"0800", ZELIO_IO_ERROR},
        {"28000", ZELIO_LOGIN_REFUSED},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(zelio::result_from_sqlstate(c.sqlstate), c.code) << "SQLSTATE " << c.sqlstate;
    }
}

TEST(PgResultTest, NoSqlstateIsSuccess) {
    // Success is never an error code: "00000" (successful completion) still means a failed call
    // reached this function, and the caller must not take it for ZELIO_OK.
    for (const char* s : {"00000", "01000", "02000"}) {
        EXPECT_NE(zelio::result_from_sqlstate(s), ZELIO_OK) << s;
    }
}

}  // namespace
