// SQLite result codes as engine result codes: the one place where they are translated.
#pragma once

#include "storage/storage.h"

namespace zelio {

// SQLITE_OK, SQLITE_ROW and SQLITE_DONE give ZELIO_OK; every other code its engine meaning.
Result result_from_sqlite(int sqlite_code);

}  // namespace zelio
