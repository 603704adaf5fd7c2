// The retention-code fix of one database.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace corvel {

class FixLog;

// What convertdb shows while it works. The Qt front end shows frmProgress; the batch front end a
// line on a terminal.
class ProgressView {
public:
    ProgressView() = default;
    ProgressView(const ProgressView&) = delete;
    ProgressView& operator=(const ProgressView&) = delete;
    virtual ~ProgressView() = default;

    // Loads the view if needed, shows the database's name and repaints.
    virtual void show_database(const std::wstring& name) = 0;
    // Called often during a walk; repaints now and then (every few hundred milliseconds at most)
    // without handling input.
    virtual void show_count(long examined, long rewritten) = 0;
    // Ends the run's progress display.
    virtual void unload() = 0;
};

struct FixContext {
    FixLog* log = nullptr;                 // lines A to D and failure lines; nullptr writes none
    ProgressView* progress = nullptr;      // nullptr shows nothing
    bool dry_run = false;                  // a lock-0 walk that rewrites nothing
    // Called with each retention code rewritten (or, in a dry run, that would be rewritten).
    std::function<void(const std::wstring& code)> on_code;
};

struct FixOutcome {
    bool found = false;         // the DB record of the database was read
    bool fixed = false;         // the walk reached the end of the file with every rewrite done
    long examined = 0;          // CODE records fetched
    long rewritten = 0;         // qualifying records rewritten (or found, in a dry run)
    int16_t failure_code = 0;   // the engine's code when not fixed
};

// Fixes the database named as in the selection list. True when it was fixed (see FixOutcome).
bool convertdb(const std::wstring& name, FixContext& context, FixOutcome* outcome = nullptr);

}  // namespace corvel
