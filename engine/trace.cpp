#include "trace.h"

#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <set>

namespace zelio::trace {
namespace {

struct State {
    std::mutex mutex;
    int fd = -1;
    std::string user;
    std::set<int16_t> suppressed;
};

State& state() {
    static State* s = new State;  // never destroyed: calls may come while the process exits
    return *s;
}

// Bit n set: level n on. Bit 9: the trace file is open. Read without the mutex on every call.
std::atomic<unsigned> g_switches{0};
std::atomic<bool> g_calls{false};
constexpr unsigned kOpenBit = 1u << 9;

std::string timestamp() {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    struct tm local;
    localtime_r(&tv.tv_sec, &local);
    char text[40];
    size_t n = strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    snprintf(text + n, sizeof text - n, ".%03ld", static_cast<long>(tv.tv_usec / 1000));
    return text;
}

}  // namespace

bool init() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    const char* name = std::getenv("ZELIO_TRACE_FILE");
    if (name == nullptr || *name == '\0') name = "zelio.trc";
    int fd = ::open(name, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (s.fd >= 0) ::close(s.fd);
    s.fd = fd;
    g_switches = fd >= 0 ? (kOpenBit | 0x1ffu) : 0u;
    return fd >= 0;
}

void stop() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    if (s.fd >= 0) ::close(s.fd);
    s.fd = -1;
    g_switches &= ~kOpenBit;
}

void enable(int level, bool on) {
    if (level < 0 || level > 8) return;
    if (on) {
        g_switches |= 1u << level;
    } else {
        g_switches &= ~(1u << level);
    }
}

bool enabled(int level) {
    unsigned s = g_switches.load(std::memory_order_relaxed);
    return (s & kOpenBit) != 0 && level >= 0 && level <= 8 && (s & (1u << level)) != 0;
}

void line(int level, std::string_view text) {
    if (!enabled(level)) return;
    std::string out = timestamp();
    out += ' ';
    out += std::to_string(getpid());
    out += " L";
    out += std::to_string(level);
    out += ' ';
    size_t start = out.size();
    out += text;
    for (size_t i = start; i < out.size(); ++i) {
        if (out[i] == '\n' || out[i] == '\r') out[i] = ' ';
    }
    out += '\n';
    State& s = state();
    std::lock_guard lock(s.mutex);
    if (s.fd < 0) return;
    // O_APPEND makes each write land whole at the end, whatever other processes write.
    const char* p = out.data();
    size_t left = out.size();
    while (left > 0) {
        ssize_t n = ::write(s.fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        p += n;
        left -= static_cast<size_t>(n);
    }
}

std::string printable(std::string_view bytes) {
    std::string out(bytes);
    for (char& c : out) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '.';
    }
    return out;
}

void set_calls(bool on) {
    g_calls = on;
}
bool calls() {
    return g_calls.load(std::memory_order_relaxed) &&
           (g_switches.load(std::memory_order_relaxed) & kOpenBit) != 0;
}

void set_user(std::string_view user) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.user = user;
}

std::string user() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return s.user;
}

void suppress(int16_t code, bool on) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    if (on) {
        s.suppressed.insert(code);
    } else {
        s.suppressed.erase(code);
    }
}

bool suppressed(int16_t code) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return s.suppressed.count(code) != 0;
}

}  // namespace zelio::trace
