// PostgreSQL errors as engine result codes: the one place where they are translated. The table
// is also in docs/engine.md ("Result codes on a server").
#pragma once

#include <string_view>

#include "storage/storage.h"

namespace zelio {

// The engine code for a server error with SQLSTATE `sqlstate` (five characters). An empty
// SQLSTATE stands for a failure that the server never answered (a lost connection, a refused
// connect) and gives ZELIO_IO_ERROR. Never ZELIO_OK.
Result result_from_sqlstate(std::string_view sqlstate);

}  // namespace zelio
