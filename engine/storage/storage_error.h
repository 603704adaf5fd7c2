// A storage failure as the trace tells it: the engine result code a storage answers, beside the
// storage's own account of why (sqlite3_errmsg, strerror, a database server's message), so that
// the code a caller sees never loses its reason.
#pragma once

#include <string>
#include <string_view>

#include "storage/storage.h"

namespace zelio {

// Writes "<what>: <storage_text> (<code> <result text>)" at trace level 0, or "<what> (...)"
// when `storage_text` is empty, and returns `code`. Nothing is written while the trace is off or
// when `code` is suppressed (io_suppress), as for the failed call itself. `what` names the
// database or file and the step that failed; neither text may hold a password or record bytes.
// The reason is also kept for io_lastReason (last_storage_reason()), whether traced or not.
Result storage_error(Result code, std::string_view what, std::string_view storage_text = {});

// The storage_text of the last storage_error on this thread (its `what` when that was empty;
// "" before the first).
const std::string& last_storage_reason();

}  // namespace zelio
