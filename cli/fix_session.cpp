#include "cli/fix_session.h"

#include <exception>
#include <memory>
#include <vector>

#include "diag/cp1252.h"
#include "storage/admin.h"
#include "storage/backend.h"
#include "storage/history.h"
#include "zelio32.h"

namespace corvel::cli {

std::string history_now() {
    return zelio::history_time();
}

bool history_recorded() {
    return zelio::history_enabled();
}

FixSession find_fix_session(const std::wstring& directory, const std::wstring& prefix,
                            const std::string& since) {
    FixSession found;
    zelio::Backend* backend = nullptr;
    std::string reason;
    if (zelio::backend(&backend, &reason) != ZELIO_OK) {
        found.error = reason;
        return found;
    }
    // Who this process is, taken as the engine takes it for its sessions.
    const zelio::HistoryWho me = zelio::history_who();
    try {
        const std::unique_ptr<zelio::Admin> admin = backend->admin();
        // The engine was given the directory and prefix in Windows-1252, as here.
        const std::vector<zelio::SessionEntry> sessions =
            admin->sessions(zelio::make_locator(to_cp1252(directory), to_cp1252(prefix)));
        for (const zelio::SessionEntry& session : sessions) {
            if (session.pid == me.pid && session.host == me.host && session.began >= since &&
                session.id > found.id)
                found.id = session.id;
        }
    } catch (const std::exception& e) {
        found.error = e.what();
    }
    return found;
}

}  // namespace corvel::cli
