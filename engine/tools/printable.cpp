#include "tools/printable.h"

#include "codepage/cp1252.h"
#include "common/paths.h"

namespace zelio::tool {
namespace {

void escape(std::string* out, unsigned char c) {
    static const char kDigits[] = "0123456789ABCDEF";
    *out += "\\x";
    *out += kDigits[c >> 4];
    *out += kDigits[c & 15];
}

}  // namespace

std::string printable(std::string_view bytes) {
    std::string out;
    size_t plain = 0;  // start of the bytes not yet converted
    auto flush = [&](size_t end) {
        out += corvel::cp1252_to_utf8(bytes.substr(plain, end - plain));
    };
    for (size_t i = 0; i < bytes.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        bool undefined = c == 0x81 || c == 0x8d || c == 0x8f || c == 0x90 || c == 0x9d;
        if (c >= 0x20 && c != 0x7f && c != '\\' && !undefined) continue;
        flush(i);
        if (c == '\\') {
            out += "\\\\";
        } else {
            escape(&out, c);
        }
        plain = i + 1;
    }
    flush(bytes.size());
    return out;
}

std::string printable_key(std::string_view key) {
    std::string_view trimmed = trim_trailing_blanks(key);
    return trimmed.empty() ? "''" : printable(trimmed);
}

std::string printable_utf8(std::string_view text) {
    std::string out;
    for (char ch : text) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7f) {
            escape(&out, c);
        } else {
            out += ch;
        }
    }
    return out;
}

}  // namespace zelio::tool
