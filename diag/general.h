// Message boxes and the small value helpers that every part of the program shares.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "codepage/blanks.h"
#include "diag/ui.h"
#include "diag/value.h"

namespace corvel {

// A plain message box: shown, not traced. An empty title shows the application title.
void MsgBox(const std::wstring& prompt, int buttons = 0, const std::wstring& title = {});

// Compares the text forms of two values with trailing blanks removed, ignoring letter case;
// false when either is null. Leading blanks count.
bool SameText(const Value& a, const Value& b);

// Removes every NUL character from text, in place.
void StripNulls(std::wstring& text);

// Sets the window's own pointer (not the application-wide one) to the default.
void ResetPointer(PointerWindow& window);

// Text helpers used throughout.
std::wstring trim_right(std::wstring text);  // trailing blanks (U+0020) removed
std::wstring trim(std::wstring text);        // leading and trailing blanks removed
std::wstring to_upper(std::wstring text);    // upper case of the Windows-1252 letters; others kept

// A text from data or the command line as it is shown on a terminal or written to a log: each
// control character in caret notation, as cat -v shows it (ESC as ^[, a line end as ^J, DEL as
// ^?, the C1 character U+009B as M-^[), so that it can neither move the cursor, start a terminal
// sequence nor split a line. Every other character, non-ASCII letters included, is kept.
std::wstring visible(std::wstring_view text);
// The same, appended to out.
void append_visible(std::wstring& out, std::wstring_view text);
// The same for UTF-8 text (invalid sequences become '?').
std::string visible_utf8(std::string_view utf8);

}  // namespace corvel
