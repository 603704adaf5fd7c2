// The engine's trace log and its switches, process-wide and safe from any thread.
//
// Lines read "<local time with milliseconds> <pid> L<level> <text>" and are appended with one
// write() each, so a crash loses none and lines of several processes never mix. Nothing is
// written before init().
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zelio::trace {

enum Level : int {
    kErrors = 0,
    kConnection = 1,
    kFiles = 2,
    kReads = 3,
    kRewrites = 4,
    kLocks = 5,
    kMessage6 = 6,
    kClock = 7,
    kMessage8 = 8,
};

// Opens $ZELIO_TRACE_FILE, else zelio.trc in the current directory, for appending, and switches
// every level on. False when the file cannot be opened (nothing is written then).
bool init();
// Closes the trace file.
void stop();
// Switches one level, 0 to 8.
void enable(int level, bool on);
// Whether a line of `level` would be written now; cheap, for skipping the formatting.
bool enabled(int level);
// Writes one line; line ends inside `text` become blanks.
void line(int level, std::string_view text);

// Bytes of a key or code as they may stand in a line: control bytes become '.'.
std::string printable(std::string_view bytes);

// A line for every engine call (io_setTrace).
void set_calls(bool on);
bool calls();

// The user id that engine lines carry, "" for none.
void set_user(std::string_view user);
std::string user();

// Failed calls answering a suppressed code leave no error line.
void suppress(int16_t code, bool on);
bool suppressed(int16_t code);

}  // namespace zelio::trace
