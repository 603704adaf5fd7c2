#include "storage/storage_error.h"

#include <string>

#include "common/result_text.h"
#include "trace.h"

namespace zelio {

Result storage_error(Result code, std::string_view what, std::string_view storage_text) {
    if (!trace::enabled(trace::kErrors) || trace::suppressed(code)) return code;
    std::string text(what);
    if (!storage_text.empty()) {
        text += ": ";
        text += storage_text;
    }
    text += " (" + std::to_string(code) + " " + result_text(code) + ")";
    trace::line(trace::kErrors, text);
    return code;
}

}  // namespace zelio
