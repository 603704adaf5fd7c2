#include "io/engine.h"

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "diag/program_directory.h"

namespace corvel {
namespace {

struct Loader {
    bool tried = false;
    bool loaded = false;
    void* handle = nullptr;
    EngineApi api;
    std::string error;
    int clock_depth = 0;
};

Loader& loader() {
    static Loader instance;
    return instance;
}

#ifndef CORVEL_LIBRARY_DIR_FROM_PROGRAM
#define CORVEL_LIBRARY_DIR_FROM_PROGRAM "."
#endif

std::string library_path() {
    if (const char* chosen = std::getenv("ZELIO_LIBRARY"); chosen != nullptr && *chosen != '\0')
        return chosen;
    if (const std::string program = executable_directory(); !program.empty()) {
        // Beside the program in the build tree and in a one-directory installation; in the
        // installation's private library directory otherwise. Both before the library path, so
        // that an installation never picks up another one's engine.
        std::error_code ec;
        const std::filesystem::path directory(program);
        for (const auto& candidate :
             {directory / "libzelio32.so",
              directory / CORVEL_LIBRARY_DIR_FROM_PROGRAM / "libzelio32.so"}) {
            if (std::filesystem::exists(candidate, ec))
                return candidate.lexically_normal().string();
        }
    }
    return "libzelio32.so";
}

template <typename Fn>
void resolve(void* handle, const char* name, Fn& slot, std::string& missing) {
    dlerror();
    void* symbol = dlsym(handle, name);
    if (symbol == nullptr) {
        const char* why = dlerror();
        if (!missing.empty()) missing += "; ";
        missing += why != nullptr ? why : name;
        return;
    }
    slot = reinterpret_cast<Fn>(symbol);
}

void load(Loader& l) {
    l.tried = true;
    const std::string path = library_path();
    dlerror();
    l.handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (l.handle == nullptr) {
        const char* why = dlerror();
        l.error = why != nullptr ? why : path + ": cannot be loaded";
        return;
    }
    EngineApi api;
    std::string missing;
#define CORVEL_RESOLVE(name) resolve(l.handle, #name, api.name, missing)
    CORVEL_RESOLVE(io_connect);
    CORVEL_RESOLVE(io_setup);
    CORVEL_RESOLVE(io_setDirectory);
    CORVEL_RESOLVE(io_getDirectory);
    CORVEL_RESOLVE(io_appTerminate);
    CORVEL_RESOLVE(io_disconnect);
    CORVEL_RESOLVE(io_open);
    CORVEL_RESOLVE(io_open_exclusive);
    CORVEL_RESOLVE(io_close);
    CORVEL_RESOLVE(io_read);
    CORVEL_RESOLVE(io_start);
    CORVEL_RESOLVE(io_next);
    CORVEL_RESOLVE(io_rewrite);
    CORVEL_RESOLVE(io_unlock);
    CORVEL_RESOLVE(io_endstart);
    CORVEL_RESOLVE(io_maintenance);
    CORVEL_RESOLVE(io_suppress);
    CORVEL_RESOLVE(io_db_type);
    CORVEL_RESOLVE(io_set_userid);
    CORVEL_RESOLVE(io_setTrace);
    CORVEL_RESOLVE(io_startClock);
    CORVEL_RESOLVE(io_stopClock);
    CORVEL_RESOLVE(TRACE_Init);
    CORVEL_RESOLVE(TRACE_Enable);
    CORVEL_RESOLVE(TRACE_Msg6);
    CORVEL_RESOLVE(TRACE_Msg8);
    CORVEL_RESOLVE(TRACE_Stop);
#undef CORVEL_RESOLVE
    // An engine without the extensions is still whole.
    std::string optional;
    resolve(l.handle, "io_lastReason", api.io_lastReason, optional);
    resolve(l.handle, "io_historySession", api.io_historySession, optional);
    {
        // Groups are used only when the engine has every entry point of them.
        std::string absent;
        resolve(l.handle, "io_groupOpen", api.io_groupOpen, absent);
        resolve(l.handle, "io_groupCommit", api.io_groupCommit, absent);
        resolve(l.handle, "io_groupClose", api.io_groupClose, absent);
        resolve(l.handle, "io_groupOutcome", api.io_groupOutcome, absent);
        if (!absent.empty()) {
            api.io_groupOpen = nullptr;
            api.io_groupCommit = nullptr;
            api.io_groupClose = nullptr;
            api.io_groupOutcome = nullptr;
        }
    }
    if (!missing.empty()) {
        // Half an engine would fail somewhere in the middle of a run; better none at all.
        dlclose(l.handle);
        l.handle = nullptr;
        l.error = path + ": missing entry points: " + missing;
        return;
    }
    l.api = api;
    l.loaded = true;
}

}  // namespace

const EngineApi* engine() {
    Loader& l = loader();
    if (!l.tried) load(l);
    return l.loaded ? &l.api : nullptr;
}

std::string engine_load_error() {
    return loader().error;
}

std::string engine_last_reason() {
    const EngineApi* e = engine();
    if (e == nullptr || e->io_lastReason == nullptr) return {};
    char text[1024] = {};
    if (e->io_lastReason(text, sizeof text) != ZELIO_OK) return {};
    return text;
}

void engine_start_clock() {
    if (const EngineApi* e = engine()) {
        e->io_startClock();
        ++loader().clock_depth;
    }
}

void engine_stop_clock() {
    if (const EngineApi* e = engine()) {
        e->io_stopClock();
        if (loader().clock_depth > 0) --loader().clock_depth;
    }
}

int engine_clock_depth() {
    return loader().clock_depth;
}

void engine_trace_init() {
    if (const EngineApi* e = engine()) e->TRACE_Init();
}

void engine_trace_enable(int16_t level, int16_t flag) {
    if (const EngineApi* e = engine()) e->TRACE_Enable(level, flag);
}

void engine_trace_stop() {
    if (const EngineApi* e = engine()) e->TRACE_Stop();
}

void reset_engine() {
    Loader& l = loader();
    if (l.handle != nullptr) dlclose(l.handle);
    l = Loader{};
}

}  // namespace corvel
