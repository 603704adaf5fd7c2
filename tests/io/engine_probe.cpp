// Loads the engine as the program does and prints where it came from, or why it did not load.
#include <dlfcn.h>

#include <cstdio>

#include "io/engine.h"

int main() {
    const corvel::EngineApi* api = corvel::engine();
    if (api == nullptr) {
        std::printf("missing: %s\n", corvel::engine_load_error().c_str());
        return 1;
    }
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(api->io_connect), &info) == 0 || info.dli_fname == nullptr)
        return 2;
    std::printf("loaded: %s\n", info.dli_fname);
    return 0;
}
