#include "storage/history.h"

#include <errno.h>
#include <pwd.h>
#include <strings.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "codepage/cp1252.h"
#include "trace.h"

namespace zelio {
namespace {

// Whether `text` is well-formed UTF-8 (a server refuses any other text).
bool valid_utf8(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        size_t extra = 0;
        unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
        if (c < 0x80) {
            extra = 0;
        } else if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            if (c == 0xE0) low = 0xA0;   // no overlong form
            if (c == 0xED) high = 0x9F;  // no surrogate
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            if (c == 0xF0) low = 0x90;
            if (c == 0xF4) high = 0x8F;  // nothing above U+10FFFF
        } else {
            return false;
        }
        if (text.size() - i - 1 < extra) return false;
        for (size_t k = 1; k <= extra; ++k) {
            unsigned char next = static_cast<unsigned char>(text[i + k]);
            if (k == 1 ? (next < low || next > high) : (next & 0xC0) != 0x80) return false;
        }
        i += extra + 1;
    }
    return true;
}

// A text of the system as UTF-8: as it is when it is UTF-8 already, else read as Windows-1252.
std::string system_text(std::string_view text) {
    return valid_utf8(text) ? std::string(text) : corvel::cp1252_to_utf8(text);
}

std::string login_name() {
    uid_t uid = ::geteuid();
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_name != nullptr) {
        return system_text(found->pw_name);
    }
    return std::to_string(uid);
}

std::string host_name() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return "";
    return system_text(name);
}

}  // namespace

std::string history_time() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    tm utc{};
    ::gmtime_r(&now.tv_sec, &utc);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03ld", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  now.tv_nsec / 1000000);
    return text;
}

HistoryWho history_who() {
    HistoryWho who;
    // The engine's texts are Windows-1252.
    who.user_id = corvel::cp1252_to_utf8(trace::user());
    who.os_user = login_name();
    who.host = host_name();
    who.program = system_text(program_invocation_short_name);
    who.pid = ::getpid();
    return who;
}

bool history_enabled() {
    static const bool enabled = [] {
        const char* value = std::getenv("ZELIO_HISTORY");
        if (value == nullptr || *value == '\0' || strcasecmp(value, "on") == 0) return true;
        if (strcasecmp(value, "off") == 0) return false;
        trace::line(0, "ZELIO_HISTORY=" + trace::printable(value) +
                           " is neither on nor off: the history stays on");
        return true;
    }();
    return enabled;
}

}  // namespace zelio
