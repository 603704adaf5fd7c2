#include "app/secrets.h"

#include <string.h>
#include <sys/prctl.h>

namespace corvel {
namespace {

bool g_guarded = false;
int g_dumpable_before = 1;

}  // namespace

void wipe_secret(std::wstring& text) {
    text.resize(text.capacity());
    ::explicit_bzero(text.data(), text.size() * sizeof(wchar_t));
    text.clear();
}

void wipe_secret(std::string& bytes) {
    bytes.resize(bytes.capacity());
    ::explicit_bzero(bytes.data(), bytes.size());
    bytes.clear();
}

void guard_secrets() {
    if (g_guarded) return;
    const int before = ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0);
    // 2 (set by the kernel for set-user-ID programs) cannot be set again; 1 is the nearest.
    g_dumpable_before = before == 0 ? 0 : 1;
    // Cannot fail for the value 0; were it to, the login still works and the wipes still hold.
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    g_guarded = true;
}

void secrets_wiped() {
    if (!g_guarded) return;
    ::prctl(PR_SET_DUMPABLE, g_dumpable_before, 0, 0, 0);
    g_guarded = false;
}

bool process_dumpable() {
    return ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 1;
}

}  // namespace corvel
