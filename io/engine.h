// The engine, loaded at run time (dlopen, RTLD_NOW | RTLD_LOCAL). Looked for as $ZELIO_LIBRARY
// when it is set and not empty (then nowhere else), else as libzelio32.so in the directory of
// the executable, else in the installation's private library directory (compiled in, relative
// to the executable's directory: ../x86_64-linux-gnu/corvelmender for /usr/lib/corvelmender),
// the first of the two that exists, else as "libzelio32.so" through the library path.
// Loading is tried once, on first use; a library that lacks any entry point counts as missing.
// Loaded from one thread at a time; the record layer's state is the calling thread's (IoState).
#pragma once

#include <string>

#include "zelio32.h"

namespace corvel {

struct EngineApi {
    decltype(&::io_connect) io_connect = nullptr;
    decltype(&::io_setup) io_setup = nullptr;
    decltype(&::io_setDirectory) io_setDirectory = nullptr;
    decltype(&::io_getDirectory) io_getDirectory = nullptr;
    decltype(&::io_appTerminate) io_appTerminate = nullptr;
    decltype(&::io_disconnect) io_disconnect = nullptr;
    decltype(&::io_open) io_open = nullptr;
    decltype(&::io_open_exclusive) io_open_exclusive = nullptr;
    decltype(&::io_close) io_close = nullptr;
    decltype(&::io_read) io_read = nullptr;
    decltype(&::io_start) io_start = nullptr;
    decltype(&::io_next) io_next = nullptr;
    decltype(&::io_rewrite) io_rewrite = nullptr;
    decltype(&::io_unlock) io_unlock = nullptr;
    decltype(&::io_endstart) io_endstart = nullptr;
    decltype(&::io_maintenance) io_maintenance = nullptr;
    decltype(&::io_suppress) io_suppress = nullptr;
    decltype(&::io_db_type) io_db_type = nullptr;
    decltype(&::io_set_userid) io_set_userid = nullptr;
    decltype(&::io_setTrace) io_setTrace = nullptr;
    decltype(&::io_startClock) io_startClock = nullptr;
    decltype(&::io_stopClock) io_stopClock = nullptr;
    decltype(&::TRACE_Init) TRACE_Init = nullptr;
    decltype(&::TRACE_Enable) TRACE_Enable = nullptr;
    decltype(&::TRACE_Msg6) TRACE_Msg6 = nullptr;
    decltype(&::TRACE_Msg8) TRACE_Msg8 = nullptr;
    decltype(&::TRACE_Stop) TRACE_Stop = nullptr;
    // Our extensions: optional, null in an engine without them.
    decltype(&::io_lastReason) io_lastReason = nullptr;
    decltype(&::io_historySession) io_historySession = nullptr;
    // Commit groups: all four or none.
    decltype(&::io_groupOpen) io_groupOpen = nullptr;
    decltype(&::io_groupCommit) io_groupCommit = nullptr;
    decltype(&::io_groupClose) io_groupClose = nullptr;
    decltype(&::io_groupOutcome) io_groupOutcome = nullptr;
};

// The loaded engine, or nullptr when the library or any entry point is missing. The table stays
// valid until reset_engine().
const EngineApi* engine();
// Why the last load failed: the dynamic loader's text, or the path and the missing entry points
// (empty when it succeeded or was not tried).
std::string engine_load_error();

// The engine's account of its last storage failure (io_lastReason, UTF-8), or "" when the engine
// has none or lacks the extension.
std::string engine_last_reason();

// The engine's clock and trace, safe to call without an engine (they then do nothing at all).
// Results are ignored.
void engine_start_clock();
void engine_stop_clock();
int engine_clock_depth();  // start calls minus stop calls that reached the engine, never below 0
void engine_trace_init();
void engine_trace_enable(int16_t level, int16_t flag);
void engine_trace_stop();

// Unloads and forgets the engine, so that the next use loads again (tests).
void reset_engine();

}  // namespace corvel
