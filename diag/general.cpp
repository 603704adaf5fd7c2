#include "diag/general.h"

#include <algorithm>
#include <string>

#include "codepage/cp1252.h"

namespace corvel {
namespace {

const std::wstring& title_or_application(const std::wstring& title) {
    return title.empty() ? kApplicationTitle : title;
}

wchar_t upper(wchar_t c) {
    if (c >= L'a' && c <= L'z') return static_cast<wchar_t>(c - 0x20);
    // Latin-1 small letters, apart from the division sign, and y with diaeresis.
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<wchar_t>(c - 0x20);
    switch (c) {
        case 0x0161:  // s with caron
            return 0x0160;
        case 0x0153:  // ligature oe
            return 0x0152;
        case 0x017E:  // z with caron
            return 0x017D;
        case 0x00FF:  // y with diaeresis
            return 0x0178;
        default:
            return c;
    }
}

}  // namespace

void MsgBox(const std::wstring& prompt, int buttons, const std::wstring& title) {
    user_interface().message_box(prompt, buttons, title_or_application(title));
}

bool SameText(const Value& a, const Value& b) {
    if (is_null(a) || is_null(b)) return false;
    const auto* text_a = std::get_if<std::wstring>(&a);
    const auto* text_b = std::get_if<std::wstring>(&b);
    if (text_a == nullptr || text_b == nullptr)
        return to_upper(trim_right(text_form(a))) == to_upper(trim_right(text_form(b)));
    // Two texts, as above without the copies: a walk compares two fields of every record.
    const std::size_t n = trimmed_length(*text_a);
    if (trimmed_length(*text_b) != n) return false;
    for (std::size_t i = 0; i < n; ++i)
        if (upper((*text_a)[i]) != upper((*text_b)[i])) return false;
    return true;
}

void StripNulls(std::wstring& text) {
    std::erase(text, L'\0');
}

void ResetPointer(PointerWindow& window) {
    window.set_default_pointer();
}

std::wstring trim_right(std::wstring text) {
    text.erase(trimmed_length(text));
    return text;
}

std::wstring trim(std::wstring text) {
    text = trim_right(std::move(text));
    text.erase(0, text.find_first_not_of(L' '));
    return text;
}

std::wstring to_upper(std::wstring text) {
    std::transform(text.begin(), text.end(), text.begin(), upper);
    return text;
}

namespace {
bool is_control(wchar_t c) {
    return (c >= 0 && c < 0x20) || (c >= 0x7F && c < 0xA0);
}
}  // namespace

void append_visible(std::wstring& out, std::wstring_view text) {
    // Most texts hold no control character: they are appended as they stand.
    if (std::none_of(text.begin(), text.end(), is_control)) {
        out.append(text);
        return;
    }
    for (const wchar_t c : text) {
        if (!is_control(c)) {
            out += c;
        } else if (c == 0x7F) {
            out += L"^?";
        } else if (c >= 0x80) {
            out += L"M-^";
            out += static_cast<wchar_t>(c - 0x80 + 0x40);
        } else {
            out += L'^';
            out += static_cast<wchar_t>(c + 0x40);
        }
    }
}

std::wstring visible(std::wstring_view text) {
    std::wstring out;
    append_visible(out, text);
    return out;
}

std::string visible_utf8(std::string_view utf8) {
    return wide_to_utf8(visible(utf8_to_wide(utf8)));
}

}  // namespace corvel
