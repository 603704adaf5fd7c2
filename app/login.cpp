#include "app/login.h"

#include <new>

#include "app/exit_status.h"
#include "app/secrets.h"
#include "app/startup.h"
#include "app/state.h"
#include "app/value_store.h"
#include "diag/general.h"
#include "io/dictionary/dictionary.h"
#include "io/engine.h"
#include "io/engine_trace.h"
#include "io/field_access.h"
#include "io/file_table.h"
#include "io/record_ops.h"

namespace corvel {
namespace {

const std::wstring kStandardName = L"STANDARD";

// The busy pointer follows the engine's clock.
void show_clock() {
    user_interface().set_busy_pointer(engine_clock_depth() > 0);
}

void start_clock() {
    engine_start_clock();
    show_clock();
}

void stop_clock() {
    engine_stop_clock();
    show_clock();
}

// The login goes on whether or not the store kept a value, but a lost value is traced (by its
// key only: one of the values is the password).
void publish(const std::wstring& key, const std::wstring& value) {
    if (!value_store_write(key, value)) TraceMsg(L"ipc_write failed: " + key);
}

void publish_login_values(const std::wstring& password) {
    std::wstring directory;
    std::wstring prefix;
    vb_io_getDirectory(ConnHandle, directory, prefix);
    publish(L"DATABASEDIR", directory);
    publish(L"DB_PREFIX", prefix);
    publish(L"DATABASENAME", kStandardName);
    publish(L"USER_ID", LoginUserId);
    publish(L"USER_PASSWORD", password);
}

}  // namespace

LoginSession::LoginSession(int max_attempts) : max_attempts_(max_attempts) {}

void LoginSession::load(PointerWindow* window) {
    // Before any password is typed or read.
    guard_secrets();
    try {
        TraceMsg(L"LOGIN Load Start");
        vb_io_setDirectory(ConnHandle, L"data", L"std");
        open_uid();
        LoginOk = 0;
        attempts_ = 0;
        last_lookup_.clear();
        user_interface().set_busy_pointer(false);
        if (window != nullptr) ResetPointer(*window);
    } catch (const std::bad_alloc&) {
        MsgBox(L"Cannot proceed due to too many forms open.  Please close some before proceeding.");
        set_exit_status(kExitNoEngine);
        abort_run();
    } catch (...) {
        set_exit_status(kExitNoEngine);
        abort_run();
    }
}

void LoginSession::user_changed() {
    last_lookup_ = L" ";
}

void LoginSession::lookup(const std::wstring& uid_text) {
    const std::wstring id = to_upper(trim_right(uid_text));
    if (id == last_lookup_) return;
    last_lookup_ = id;
    vb_io_set_field(uid_user_id, uid_text);
    vb_io_read(kUidFile, 0, 0);
    if (vb_io_erc != 0) TraceMsg(L"Error on U_FILE Erc= " + std::to_wstring(vb_io_erc));
}

LoginSession::Result LoginSession::ok(const std::wstring& uid_text, const std::wstring& pwd_text) {
    start_clock();
    lookup(uid_text);
    LoginUserId = to_upper(trim(uid_text));
    std::wstring entered = to_upper(trim(pwd_text));

    vb_io_set_field(uid_user_id, uid_text);
    vb_io_read(kUidFile, 0, 0);
    const int16_t read_result = vb_io_erc;
    FieldValue field;
    vb_io_get_field(uid_password, field);
    // Moved, not copied, through every step: one buffer to wipe.
    std::wstring stored;
    if (auto* text = std::get_if<std::wstring>(&field)) stored = std::move(*text);
    stored = to_upper(trim_right(std::move(stored)));
    const bool refused = read_result != 0 || entered != stored;
    wipe_secret(stored);
    // The UID record holds the stored password; nothing reads it after the check.
    vb_io_blank_record(kUidFile);

    if (refused) {
        wipe_secret(entered);
        ++attempts_;
        stop_clock();
        if (attempts_ < max_attempts_) {
            if (read_result != 0) {
                MsgBox(L"Invalid user id. Try again.");
                return Result::WrongUserId;
            }
            MsgBox(L"Invalid password. Try again.");
            return Result::WrongPassword;
        }
        MsgBox(L"Maximum Number of Attempts Exceeded");
        set_exit_status(kExitRefused);
        shut_down_and_exit();
    }

    if (!check_level(kStandardName)) {
        wipe_secret(entered);
        MsgBox(L"You must have level 9 to run the Conversion utility");
        set_exit_status(kExitRefused);
        abort_run();
    }
    std::wstring no_directory;
    std::wstring no_prefix;
    vb_io_setDirectory(ConnHandle, no_directory, no_prefix);
    publish_login_values(entered);
    wipe_secret(entered);
    vb_io_set_userid(LoginUserId);

    if (!open_files1()) {
        set_exit_status(kExitRefused);
        shut_down_and_exit();
    }
    close_uid();
    Close_Files1();
    LoginOk = 1;
    stop_clock();
    return Result::LoggedIn;
}

void LoginSession::cancel() {
    LoginOk = 0;
    stop_clock();
}

}  // namespace corvel
