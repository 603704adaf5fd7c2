#include "app/value_store.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "app/secrets.h"
#include "codepage/cp1252.h"
#include "diag/program_directory.h"

namespace corvel {
namespace {

using IpcWrite = int16_t (*)(const char* key, const char* value, int16_t length);

#ifndef CORVEL_LIBRARY_DIR_FROM_PROGRAM
#define CORVEL_LIBRARY_DIR_FROM_PROGRAM "."
#endif

constexpr const char* kLibraryName = "libzelipc32.so";
constexpr std::size_t kMaxValue = 32767;

struct Library {
    std::mutex mutex;
    bool tried = false;
    void* handle = nullptr;
    IpcWrite ipc_write = nullptr;
    std::string error;
};

Library& library() {
    static Library instance;
    return instance;
}

std::vector<std::string> candidates() {
    const char* chosen = std::getenv("ZELIPC_LIBRARY");
    if (chosen != nullptr && chosen[0] != '\0') return {chosen};
    std::vector<std::string> names;
    if (const std::string dir = executable_directory(); !dir.empty()) {
        // Beside the program, then in the installation's private library directory.
        names.push_back(dir + kLibraryName);
        names.push_back(dir + CORVEL_LIBRARY_DIR_FROM_PROGRAM + "/" + kLibraryName);
    }
    names.emplace_back(kLibraryName);
    return names;
}

void load(Library& lib) {
    lib.tried = true;
    lib.error.clear();
    for (const std::string& name : candidates()) {
        void* handle = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            const char* why = ::dlerror();
            lib.error = why != nullptr ? why : name + ": cannot be loaded";
            continue;
        }
        void* entry = ::dlsym(handle, "ipc_write");
        if (entry == nullptr) {
            lib.error = name + ": no entry point ipc_write";
            ::dlclose(handle);
            continue;
        }
        lib.handle = handle;
        lib.ipc_write = reinterpret_cast<IpcWrite>(entry);
        lib.error.clear();
        return;
    }
}

}  // namespace

bool value_store_write(const std::wstring& key, const std::wstring& value) {
    if (key.empty() || key.find(L'\0') != std::wstring::npos || value.size() > kMaxValue) {
        return false;
    }
    Library& lib = library();
    std::lock_guard lock(lib.mutex);
    if (!lib.tried) load(lib);
    if (lib.ipc_write == nullptr) return false;
    const std::string key_bytes = to_cp1252(key);
    std::string value_bytes = to_cp1252(value);
    const int16_t rc =
        lib.ipc_write(key_bytes.c_str(), value_bytes.c_str(), static_cast<int16_t>(value.size()));
    // The value may be a password.
    wipe_secret(value_bytes);
    return rc == 0;
}

std::string value_store_load_error() {
    Library& lib = library();
    std::lock_guard lock(lib.mutex);
    return lib.error;
}

void reset_value_store() {
    Library& lib = library();
    std::lock_guard lock(lib.mutex);
    if (lib.handle != nullptr) ::dlclose(lib.handle);
    lib.handle = nullptr;
    lib.ipc_write = nullptr;
    lib.tried = false;
    lib.error.clear();
}

}  // namespace corvel
