// The record operations: the only way the program talks to the engine about connections,
// databases, files and records. Each leaves the engine's answer in vb_io_erc and never raises or
// shows anything for an engine result. A file number outside 0 to 82 throws std::out_of_range
// before any engine call.
//
// A file operation hands the engine a fresh engine form of the file's block and copies all of it
// back into the block whatever the answer. Texts go to the engine as NUL-terminated
// Windows-1252 copies; in/out texts come back in full (same length, NULs included).
//
// Without an engine (io/engine.h) nothing crashes: every operation leaves kConnectFailed (5001)
// in vb_io_erc and touches no block and no argument, except vb_io_suppress and vb_io_setTrace,
// which do nothing, vb_io_db_type, which returns kConnectFailed, and vb_io_getDirectory, which
// returns two empty texts.
#pragma once

#include <cstdint>
#include <string>

namespace corvel {

void vb_io_open(int16_t file_no, std::wstring& text);               // 88 becomes 85
int16_t vb_io_open_exclusive(int16_t file_no, std::wstring& text);  // 88 becomes 85; returned too
void vb_io_read(int16_t file_no, int16_t a, int16_t b);
void vb_io_start(int16_t file_no, int16_t a, int16_t b, int16_t mode);
void vb_io_next(int16_t file_no, int16_t lock);
void vb_io_rewrite(int16_t file_no);  // rewrite, then unlock; vb_io_erc is the rewrite's result
void vb_io_unlock(int16_t file_no);
void vb_io_endstart(int16_t file_no);
void vb_io_close(int16_t file_no);

// 0 or 5001 (no engine, or the engine refused); on success the handle goes into blocks 1 to 82.
void vb_io_connect(int16_t mode, int16_t& handle);
void vb_io_setup(int16_t handle);
void vb_io_setDirectory(int16_t handle, std::wstring& directory, std::wstring& prefix);
// The directory is the first `length` characters (clamped to 0..150) of the 150-character buffer
// the engine filled; the prefix is the first 3 characters of its buffer, up to the first NUL.
// Both come back whatever the answer.
void vb_io_getDirectory(int16_t handle, std::wstring& directory, std::wstring& prefix);
// Takes (true) or gives up the maintenance hold on the database selected on `handle`; 84 while
// an undo, a prune of the history or another fix holds it.
void vb_io_maintenance(int16_t handle, bool take);
// The id of the history session of the rewrites made on `handle` in its selected database, 0
// while there is none; *recorded tells whether the engine records history at all. An engine
// without the extension answers kConnectFailed, as a missing engine does.
int64_t vb_io_historySession(int16_t handle, bool* recorded);
// Commit groups (zelio32.h). vb_io_groupOpen asks the engine to commit the rewrites made on
// `handle` in groups and tells whether it will: false with vb_io_erc 0 from an engine without
// them, whose every rewrite is committed when vb_io_rewrite answers 0, as before; false with
// the engine's answer when it refuses. vb_io_groupCommit and vb_io_groupClose end the open group
// (vb_io_erc 0 when every rewrite of it is committed, else the failure; 0 without groups).
// vb_io_groupOutcome takes the next outcome of an accepted rewrite into number and code (0:
// committed) and returns true; false when none waits (vb_io_erc 10; also without groups).
bool vb_io_groupOpen(int16_t handle);
void vb_io_groupCommit(int16_t handle);
void vb_io_groupClose(int16_t handle);
bool vb_io_groupOutcome(int16_t handle, int32_t& number, int16_t& code);
void vb_io_suppress(int16_t code);    // vb_io_erc unchanged
void vb_io_unsuppress(int16_t code);  // vb_io_erc = the engine's answer
void vb_io_set_userid(const std::wstring& user_id);
int16_t vb_io_db_type();            // vb_io_erc unchanged
void vb_io_setTrace(int16_t flag);  // vb_io_erc unchanged
void vb_io_appTerminate();
void vb_io_disconnect(int16_t mode, int16_t handle);

// Convenience overloads for the callers that pass literal texts.
void vb_io_open(int16_t file_no);
void vb_io_setDirectory(int16_t handle, const std::wstring& directory, const std::wstring& prefix);

inline constexpr int16_t kStartFromKey = 1025;
inline constexpr int16_t kConnectFailed = 5001;
inline constexpr int16_t kInUseReported = 85;

}  // namespace corvel
