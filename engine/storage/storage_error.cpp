#include "storage/storage_error.h"

#include <string>

#include "common/result_text.h"
#include "trace.h"

namespace zelio {

namespace {
thread_local std::string last_reason;
}

const std::string& last_storage_reason() {
    return last_reason;
}

Result storage_error(Result code, std::string_view what, std::string_view storage_text) {
    std::string text(what);
    if (!storage_text.empty()) {
        text += ": ";
        text += storage_text;
    }
    last_reason = storage_text.empty() ? std::string(what) : std::string(storage_text);
    if (!trace::enabled(trace::kErrors) || trace::suppressed(code)) return code;
    text += " (" + std::to_string(code) + " " + result_text(code) + ")";
    trace::line(trace::kErrors, text);
    return code;
}

}  // namespace zelio
