// The engine's C entry points: argument checks, the connection lookup and its lock, and the
// trace of every failure. The work itself is the connection's.
#include <algorithm>
#include <atomic>
#include <string>

#include "block.h"
#include "common/paths.h"
#include "common/result_text.h"
#include "registry.h"
#include "storage/history.h"
#include "storage/storage_error.h"
#include "trace.h"
#include "zelio32.h"

#define ZELIO_EXPORT extern "C" __attribute__((visibility("default")))

using zelio::Connection;
using zelio::OpenFile;
using zelio::Registry;
using zelio::Result;
namespace trace = zelio::trace;
namespace block = zelio::block;

namespace {

std::atomic<int> g_clock_depth{0};

// Traces the end of a call: an error line for a failure whose code is not suppressed, and the
// call line when calls are traced. `what` is only built when a line is written. `failed` tells
// whether an answer other than ZELIO_OK is a failure.
template <class What>
Result finish(const char* call, int level, Result r, What&& what, bool failed) {
    bool error_line = failed && trace::enabled(trace::kErrors) && !trace::suppressed(r);
    bool call_line = trace::calls() && trace::enabled(level);
    if (!error_line && !call_line) return r;
    std::string user = trace::user();
    std::string text = (user.empty() ? std::string() : "[" + user + "] ") + call + "(" + what() +
                       ") = " + std::to_string(r);
    if (error_line) trace::line(trace::kErrors, text + " " + zelio::result_text(r));
    if (call_line) trace::line(level, text);
    return r;
}

template <class What>
Result finish(const char* call, int level, Result r, What&& what) {
    return finish(call, level, r, what, r != ZELIO_OK);
}

std::string describe_block(const uint8_t* b) {
    if (b == nullptr) return "null block";
    return trace::printable(block::code(b)) + "/" + std::to_string(block::subtype(b)) +
           " on connection " + std::to_string(block::connection(b));
}

// Runs `work` on the block's open file with the connection locked.
template <class Work>
Result on_block(const char* call, int level, uint8_t* b, Work&& work) {
    auto what = [b] { return describe_block(b); };
    if (b == nullptr) return finish(call, level, ZELIO_BAD_ARGUMENT, what);
    std::shared_ptr<Connection> c = Registry::instance().find(block::connection(b));
    if (!c) return finish(call, level, ZELIO_NOT_CONNECTED, what);
    std::lock_guard lock(c->mutex());
    if (!c->prepared()) return finish(call, level, ZELIO_NOT_PREPARED, what);
    c->end_group_if_due();
    OpenFile* f = c->find(b);
    if (f == nullptr) return finish(call, level, ZELIO_BAD_ARGUMENT, what);
    return finish(call, level, work(*c, *f), what);
}

// Runs `work` on the prepared connection `handle` with the connection locked.
template <class What, class Work>
Result on_connection(const char* call, int16_t handle, What&& what, Work&& work) {
    std::shared_ptr<Connection> c = Registry::instance().find(handle);
    if (!c) return finish(call, trace::kConnection, ZELIO_NOT_CONNECTED, what);
    std::lock_guard lock(c->mutex());
    if (!c->prepared()) return finish(call, trace::kConnection, ZELIO_NOT_PREPARED, what);
    c->end_group_if_due();
    return finish(call, trace::kConnection, work(*c), what);
}

std::string text_or_null(const char* text) {
    return text == nullptr ? "null" : "'" + trace::printable(text) + "'";
}

}  // namespace

ZELIO_EXPORT int16_t io_connect(int16_t mode, int16_t* handle) {
    auto what = [mode] { return std::to_string(mode); };
    if (handle == nullptr || mode != 0) return finish("io_connect", 1, ZELIO_BAD_ARGUMENT, what);
    Result r = Registry::instance().connect(handle);
    if (r == ZELIO_OK && trace::enabled(trace::kConnection)) {
        trace::line(trace::kConnection, "connect: handle " + std::to_string(*handle));
    }
    return finish("io_connect", 1, r, what);
}

ZELIO_EXPORT int16_t io_setup(int16_t handle) {
    auto what = [handle] { return std::to_string(handle); };
    std::shared_ptr<Connection> c = Registry::instance().find(handle);
    if (!c) return finish("io_setup", 1, ZELIO_NOT_CONNECTED, what);
    std::lock_guard lock(c->mutex());
    c->prepare();
    return finish("io_setup", 1, ZELIO_OK, what);
}

ZELIO_EXPORT int16_t io_setDirectory(int16_t handle, char* directory, char* prefix) {
    auto what = [=] {
        return std::to_string(handle) + ", " + text_or_null(directory) + ", " +
               text_or_null(prefix);
    };
    if (directory == nullptr || prefix == nullptr) {
        return finish("io_setDirectory", 1, ZELIO_BAD_ARGUMENT, what);
    }
    return on_connection("io_setDirectory", handle, what,
                         [=](Connection& c) { return c.set_directory(directory, prefix); });
}

ZELIO_EXPORT int16_t io_getDirectory(int16_t handle, char* directory, int16_t* length,
                                     char* prefix) {
    auto what = [handle] { return std::to_string(handle); };
    if (directory == nullptr || length == nullptr || prefix == nullptr) {
        return finish("io_getDirectory", 1, ZELIO_BAD_ARGUMENT, what);
    }
    return on_connection("io_getDirectory", handle, what, [=](Connection& c) {
        c.get_directory(directory, length, prefix);
        return ZELIO_OK;
    });
}

ZELIO_EXPORT int16_t io_appTerminate(void) {
    Registry::instance().release_all();
    trace::line(trace::kConnection, "application terminated: every file and lock released");
    return finish("io_appTerminate", 1, ZELIO_OK, [] { return std::string(); });
}

ZELIO_EXPORT int16_t io_disconnect(int16_t mode, int16_t handle) {
    auto what = [=] { return std::to_string(mode) + ", " + std::to_string(handle); };
    if (mode != 0) return finish("io_disconnect", 1, ZELIO_BAD_ARGUMENT, what);
    Result r = Registry::instance().disconnect(handle);
    if (r == ZELIO_OK)
        trace::line(trace::kConnection, "disconnect: handle " + std::to_string(handle));
    return finish("io_disconnect", 1, r, what);
}

namespace {

Result open_file(const char* call, uint8_t* b, bool exclusive) {
    auto what = [b] { return describe_block(b); };
    if (b == nullptr) return finish(call, 2, ZELIO_BAD_ARGUMENT, what);
    return on_connection(call, block::connection(b), what,
                         [=](Connection& c) { return c.open(b, exclusive); });
}

}  // namespace

ZELIO_EXPORT int16_t io_open(uint8_t* block, char* /*text: always empty*/) {
    return open_file("io_open", block, false);
}

ZELIO_EXPORT int16_t io_open_exclusive(uint8_t* block, char* /*text: always empty*/) {
    return open_file("io_open_exclusive", block, true);
}

ZELIO_EXPORT int16_t io_close(uint8_t* block) {
    return on_block("io_close", 2, block, [](Connection& c, OpenFile& f) { return c.close(f); });
}

ZELIO_EXPORT int16_t io_read(uint8_t* block, int16_t /*a*/, int16_t /*b*/) {
    return on_block("io_read", 3, block,
                    [block](Connection& c, OpenFile& f) { return c.read(block, f); });
}

ZELIO_EXPORT int16_t io_start(uint8_t* block, int16_t /*a*/, int16_t /*b*/, int16_t mode) {
    return on_block("io_start", 3, block,
                    [=](Connection& c, OpenFile& f) { return c.start(block, f, mode); });
}

ZELIO_EXPORT int16_t io_next(uint8_t* block, int16_t lock) {
    return on_block("io_next", 3, block,
                    [=](Connection& c, OpenFile& f) { return c.next(block, f, lock); });
}

ZELIO_EXPORT int16_t io_rewrite(uint8_t* block) {
    return on_block("io_rewrite", 4, block,
                    [block](Connection& c, OpenFile& f) { return c.rewrite(block, f); });
}

ZELIO_EXPORT int16_t io_unlock(uint8_t* block) {
    return on_block("io_unlock", 5, block, [](Connection& c, OpenFile& f) { return c.unlock(f); });
}

ZELIO_EXPORT int16_t io_endstart(uint8_t* block) {
    return on_block("io_endstart", 3, block,
                    [](Connection& c, OpenFile& f) { return c.endstart(f); });
}

ZELIO_EXPORT int16_t io_maintenance(int16_t handle, int16_t flag) {
    auto what = [=] { return std::to_string(handle) + ", " + std::to_string(flag); };
    if (flag != 0 && flag != 1) return finish("io_maintenance", 1, ZELIO_BAD_ARGUMENT, what);
    return on_connection("io_maintenance", handle, what,
                         [=](Connection& c) { return c.maintenance(flag == 1); });
}

ZELIO_EXPORT int16_t io_suppress(int16_t code, int16_t flag) {
    auto what = [=] { return std::to_string(code) + ", " + std::to_string(flag); };
    if (flag != 0 && flag != 1) return finish("io_suppress", 1, ZELIO_BAD_ARGUMENT, what);
    trace::suppress(code, flag == 1);
    return finish("io_suppress", 1, ZELIO_OK, what);
}

ZELIO_EXPORT int16_t io_db_type(void) {
    finish("io_db_type", 1, ZELIO_OK, [] { return std::string(); });
    return ZELIO_DB_TYPE_SQLITE;
}

ZELIO_EXPORT int16_t io_lastReason(char* text, int16_t size) {
    if (text == nullptr || size < 1) return ZELIO_BAD_ARGUMENT;
    const std::string& reason = zelio::last_storage_reason();
    const size_t n = std::min(reason.size(), static_cast<size_t>(size - 1));
    reason.copy(text, n);
    text[n] = '\0';
    return ZELIO_OK;
}

ZELIO_EXPORT int16_t io_historySession(int16_t handle, int64_t* session, int16_t* recorded) {
    auto what = [handle] { return std::to_string(handle); };
    if (session == nullptr || recorded == nullptr)
        return finish("io_historySession", 1, ZELIO_BAD_ARGUMENT, what);
    *session = 0;
    *recorded = zelio::history_enabled() ? 1 : 0;
    return on_connection("io_historySession", handle, what,
                         [=](Connection& c) { return c.history_session(session); });
}

ZELIO_EXPORT int16_t io_groupOpen(int16_t handle) {
    auto what = [handle] { return std::to_string(handle); };
    return on_connection("io_groupOpen", handle, what,
                         [](Connection& c) { return c.group_open(); });
}

ZELIO_EXPORT int16_t io_groupCommit(int16_t handle) {
    auto what = [handle] { return std::to_string(handle); };
    return on_connection("io_groupCommit", handle, what,
                         [](Connection& c) { return c.group_commit(); });
}

ZELIO_EXPORT int16_t io_groupClose(int16_t handle) {
    auto what = [handle] { return std::to_string(handle); };
    return on_connection("io_groupClose", handle, what,
                         [](Connection& c) { return c.group_close(); });
}

ZELIO_EXPORT int16_t io_groupOutcome(int16_t handle, int32_t* number, int16_t* code) {
    auto what = [handle] { return std::to_string(handle); };
    if (number == nullptr || code == nullptr)
        return finish("io_groupOutcome", 1, ZELIO_BAD_ARGUMENT, what);
    std::shared_ptr<Connection> c = Registry::instance().find(handle);
    if (!c) return finish("io_groupOutcome", 1, ZELIO_NOT_CONNECTED, what);
    std::lock_guard lock(c->mutex());
    if (!c->prepared()) return finish("io_groupOutcome", 1, ZELIO_NOT_PREPARED, what);
    c->end_group_if_due();
    Result r = c->group_outcome(number, code);
    // That none waits is the usual answer of a caller that asks after every record: no failure.
    return finish("io_groupOutcome", 1, r, what, r != ZELIO_OK && r != ZELIO_END_OF_FILE);
}

ZELIO_EXPORT int16_t io_set_userid(char* user_id) {
    auto what = [] { return std::string(); };
    if (user_id == nullptr) return finish("io_set_userid", 1, ZELIO_BAD_ARGUMENT, what);
    trace::set_user(zelio::trim_trailing_blanks(user_id));
    trace::line(trace::kConnection, "user id: " + trace::printable(trace::user()));
    return finish("io_set_userid", 1, ZELIO_OK, what);
}

ZELIO_EXPORT int16_t io_setTrace(int16_t flag) {
    trace::set_calls(flag != 0);
    return finish("io_setTrace", 1, ZELIO_OK, [flag] { return std::to_string(flag); });
}

ZELIO_EXPORT int16_t io_startClock(void) {
    int depth = ++g_clock_depth;
    trace::line(trace::kClock, "clock started, depth " + std::to_string(depth));
    return finish("io_startClock", 7, ZELIO_OK, [] { return std::string(); });
}

ZELIO_EXPORT int16_t io_stopClock(void) {
    int depth = g_clock_depth.load();
    while (depth > 0 && !g_clock_depth.compare_exchange_weak(depth, depth - 1)) {
    }
    trace::line(trace::kClock, "clock stopped, depth " + std::to_string(depth > 0 ? depth - 1 : 0));
    return finish("io_stopClock", 7, ZELIO_OK, [] { return std::string(); });
}

ZELIO_EXPORT int16_t TRACE_Init(void) {
    if (!trace::init()) return ZELIO_IO_ERROR;
    trace::line(trace::kConnection, "trace started");
    return ZELIO_OK;
}

ZELIO_EXPORT int16_t TRACE_Enable(int16_t level, int16_t flag) {
    if (level < 0 || level > 8) return ZELIO_BAD_ARGUMENT;
    trace::enable(level, flag != 0);
    return ZELIO_OK;
}

ZELIO_EXPORT int16_t TRACE_Msg6(char* text) {
    if (text == nullptr) return ZELIO_BAD_ARGUMENT;
    trace::line(trace::kMessage6, text);
    return ZELIO_OK;
}

ZELIO_EXPORT int16_t TRACE_Msg8(char* text) {
    if (text == nullptr) return ZELIO_BAD_ARGUMENT;
    trace::line(trace::kMessage8, text);
    return ZELIO_OK;
}

ZELIO_EXPORT int16_t TRACE_Stop(void) {
    trace::stop();
    return ZELIO_OK;
}
