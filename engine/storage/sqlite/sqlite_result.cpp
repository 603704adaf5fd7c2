#include "storage/sqlite/sqlite_result.h"

#include <sqlite3.h>

#include "zelio32.h"

namespace zelio {

Result result_from_sqlite(int sqlite_code) {
    switch (sqlite_code & 0xff) {
        case SQLITE_OK:
        case SQLITE_ROW:
        case SQLITE_DONE:
            return ZELIO_OK;
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            // Another connection is writing and did not finish within the busy timeout.
            return ZELIO_LOCKED;
        case SQLITE_CANTOPEN:
        case SQLITE_NOTADB:
            return ZELIO_NO_DATABASE;
        case SQLITE_MISUSE:
        case SQLITE_RANGE:
        case SQLITE_TOOBIG:
        case SQLITE_CONSTRAINT:
        case SQLITE_MISMATCH:
            return ZELIO_BAD_ARGUMENT;
        default:
            return ZELIO_IO_ERROR;
    }
}

}  // namespace zelio
