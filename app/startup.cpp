#include "app/startup.h"

#include <unistd.h>

#include <array>
#include <string>
#include <vector>

#include "app/exit_status.h"
#include "app/ini_reader.h"
#include "app/state.h"
#include "codepage/cp1252.h"
#include "diag/general.h"
#include "diag/program_directory.h"
#include "io/dictionary/dictionary.h"
#include "io/engine.h"
#include "io/engine_trace.h"
#include "io/field_access.h"
#include "io/file_table.h"
#include "io/record_ops.h"

namespace corvel {
namespace {

const std::wstring kStandardDirectory = L"data";
const std::wstring kStandardPrefix = L"std";

const std::wstring kUsersTitle = L"Dorvask 5.0 Conversion Utility ";
const std::wstring kUsersPrompt =
    L"There are users currently logged on to Dorvask. "
    L"The conversion of Dorvask 4.0 to Dorvask 5.0 is unable to run "
    L"while there are users logged on to Dorvask";
const std::wstring kNoStandardDatabase =
    L"Can't open the standard database; the engine's trace (/T) tells why. Err =";
const std::wstring kUnavailable =
    L"That database is unavailable. There may be a re-index or file title synchronisation "
    L"running on another workstation.";

// The suppressions around open_files1's opens, set and lifted in this order.
constexpr std::array<int16_t, 5> kFiles1Suppressions{46, 94, 84, 4, 59};

void select_standard_database() {
    vb_io_setDirectory(ConnHandle, kStandardDirectory, kStandardPrefix);
}

// What a database server's refusal of the session means to the person who set it up; empty for
// other codes.
std::wstring refusal_text(int16_t code) {
    switch (code) {
        case ZELIO_LOGIN_REFUSED:
            return L"The database server refused the login (check the role, its password or "
                   L"password file, and the server's pg_hba.conf)";
        case ZELIO_SERVER_FULL:
            return L"The database server has no room for another session; try again when fewer "
                   L"are connected, or raise its max_connections";
        case ZELIO_NOT_PERMITTED:
            return L"The database server denies this role a right it needs";
        case ZELIO_POOLER_REFUSED:
            return L"A connection pooler in transaction mode stands before the database server; "
                   L"connect to the server itself or to a pool in session mode";
        default:
            return {};
    }
}

// A number as the messages print it: a blank in the place of the sign when it is not negative.
std::wstring signed_text(int16_t code) {
    return code >= 0 ? L" " + std::to_wstring(code) : std::to_wstring(code);
}

void open_user_file_or_end(int16_t file_no, const std::wstring& message) {
    vb_io_open(file_no);
    if (vb_io_erc == 0) return;
    MsgBox(message + signed_text(vb_io_erc));
    end_at_once(kExitNoEngine);
}

// open_files1's opens of files 13, 10 and 5: flagged open whatever the engine answers.
void open_and_flag(int16_t file_no, bool& flag) {
    vb_io_open(file_no);
    flag = true;
}

void close_if_flagged(int16_t file_no, bool& flag) {
    if (!flag) return;
    vb_io_close(file_no);
    flag = false;
}

void disconnect() {
    vb_io_disconnect(0, ConnHandle);
    ConnHandle = -1;
}

}  // namespace

std::wstring program_directory() {
    const std::string directory = executable_directory();
    return directory.empty() ? L"/" : utf8_to_wide(directory);
}

std::wstring system_path_from(const std::wstring& directory) {
    std::wstring path = trim_right(directory);
    if (!path.ends_with(L'/')) path += L'/';
    return trim(path);
}

void init0() {
    user_interface().set_busy_pointer(true);
    ConnHandle = -1;
    Files1Open = false;
    UidFilesOpen = false;
    TraceMsg(L"init0() Start");
    system_path = system_path_from(program_directory());
    vb_io_init_files();
    init_dictionary();

    vb_io_connect(0, ConnHandle);
    if (vb_io_erc != 0) {
        MsgBoxTrace(L"Can't connect to database server", 0, L"");
        end_at_once(kExitNoEngine);
    }
    CheckUser();
    vb_io_setup(ConnHandle);
    if (vb_io_erc != 0) {
        set_exit_status(kExitNoEngine);
        shut_down_and_exit();
    }
    select_standard_database();
    if (const std::wstring refusal = refusal_text(vb_io_erc); !refusal.empty()) {
        // The server's own words say which: a role, a password, a right, a setting.
        const std::string reason = engine_last_reason();
        MsgBox(refusal + (reason.empty() ? L"." : L": " + utf8_to_wide(reason)) + L" Err =" +
                   signed_text(vb_io_erc),
               kMsgExclamation, kUsersTitle);
        StdLockHeld = false;
        set_exit_status(kExitNoEngine);
        shut_down_and_exit();
    }
    vb_io_suppress(94);
    vb_io_suppress(84);
    std::wstring no_text;
    vb_io_open_exclusive(kMatrFile, no_text);
    if (vb_io_erc != 0) {
        // Only a file that others have open means users at work; any other answer (no standard
        // database, no file 30, a storage that cannot be reached) is a broken installation: it
        // says so, with the engine's code, and ends as a failed setup does.
        const bool users_working = vb_io_erc == kInUseReported || vb_io_erc == ZELIO_HELD_EXCLUSIVE;
        if (users_working) {
            MsgBox(kUsersPrompt, kMsgExclamation, kUsersTitle);
        } else {
            MsgBox(kNoStandardDatabase + signed_text(vb_io_erc), kMsgExclamation, kUsersTitle);
        }
        StdLockHeld = false;
        set_exit_status(users_working ? kExitRefused : kExitNoEngine);
        shut_down_and_exit();
    }
    StdLockHeld = true;
    vb_io_unsuppress(84);
    vb_io_unsuppress(94);
    TraceMsg(L"init0() End");
}

void CheckUser() {
    TraceMsg(L"CheckUser Start: system_path=" + system_path + L" ConnHandle=" +
             std::to_wstring(ConnHandle));
    std::wstring directory = system_path;
    const int16_t type = vb_io_db_type();
    if (type == 0 || type == 1 || type == 4) {
        std::array<char, 200> buffer{};
        const std::string ini = wide_to_utf8(trim_right(system_path) + L"DORWIN.INI");
        const int n =
            get_private_profile_string("DATABASE", "StandardDataDir", "", buffer.data(), 199, ini);
        if (n > 0) directory = from_cp1252(std::string_view(buffer.data(), std::size_t(n)));
    }
    TraceMsg(L"signon: direct=" + trim_right(directory));
    TraceMsg(L"CheckUser End");
}

void open_uid() {
    TraceMsg(L"Before open UID");
    open_user_file_or_end(kUidFile, L"Can't open UID file. Err =");
    open_user_file_or_end(kDbFile, L"Can't open DB file. Err =");
    open_user_file_or_end(kUdbFile, L"Can't open UDB file. Err =");
    UidFilesOpen = true;
}

void close_uid() {
    TraceMsg(L"close_uid Start");
    if (UidFilesOpen) {
        vb_io_close(kUidFile);
        vb_io_close(kDbFile);
    }
    UidFilesOpen = false;
    TraceMsg(L"close_uid End");
}

bool check_level(const std::wstring& database) {
    vb_io_blank_record(kUdbFile);
    vb_io_set_field(udb_user_id, LoginUserId);
    vb_io_set_field(udb_db_name, database);
    vb_io_read(kUdbFile, 0, 0);
    if (vb_io_erc != 0) return false;
    FieldValue level;
    vb_io_get_field(udb_level, level);
    return SameText(level, std::wstring(L"9"));
}

bool open_files1() {
    TraceMsg(L"open_files1 start");
    Files1Open = false;
    for (const int16_t code : kFiles1Suppressions) vb_io_suppress(code);
    vb_io_open(kMatrFile);
    Files1Flags.matr = true;
    // The decision rests on this open, not on whatever the lifts below leave in vb_io_erc.
    const int16_t matr_result = vb_io_erc;
    TraceMsg(L"Open MA_FILE: vb_io_erc=" + std::to_wstring(matr_result));
    for (const int16_t code : kFiles1Suppressions) vb_io_unsuppress(code);

    bool available = matr_result == 0;
    if (!available) {
        MsgBox(kUnavailable);
    } else {
        TraceMsg(L"Before open FI_FILE");
        open_and_flag(kFileFile, Files1Flags.file);
        open_and_flag(kDocsFile, Files1Flags.docs);
        open_and_flag(kCalFile, Files1Flags.cal);
        TraceMsg(L"open_files1 = True");
        Files1Open = true;
    }
    TraceMsg(L"open_files1 end");
    return available;
}

void Close_Files1() {
    TraceMsg(L"Close_Files1 start");
    Files1Open = false;
    close_if_flagged(kMatrFile, Files1Flags.matr);
    close_if_flagged(kFileFile, Files1Flags.file);
    close_if_flagged(kDocsFile, Files1Flags.docs);
    close_if_flagged(kCalFile, Files1Flags.cal);
    TraceMsg(L"Close_Files1 end");
}

void shut_down_and_exit() {
    TraceMsg(L"terminate Start");
    engine_stop_clock();
    if (UidFilesOpen) close_uid();
    if (StdLockHeld) {
        select_standard_database();
        vb_io_close(kMatrFile);
    }
    if (Files1Open) Close_Files1();
    vb_io_appTerminate();
    TraceMsg(L"Before vb_io_disconnect");
    disconnect();
    if (vb_io_erc != 0) MsgBoxTrace(L"Can't disconnect from database server", 0, L"");
    TraceMsg(L"Terminating DORKBTN module ---------------------");
    user_interface().process_pending_events();
    engine_trace_stop();
    engine_stop_clock();
    user_interface().process_pending_events();
    end_at_once(exit_status());
}

void abort_run() {
    vb_io_appTerminate();
    disconnect();
    if (vb_io_erc != 0) MsgBox(L"Can't disconnect from database server");
    engine_trace_stop();
    end_at_once(exit_status());
}

}  // namespace corvel
