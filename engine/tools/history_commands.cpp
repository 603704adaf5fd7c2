// history: the sessions of a database's history, the rewrites of one, and pruning old ones.
#include <algorithm>
#include <array>
#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

#include "common/paths.h"
#include "common/result_text.h"
#include "common/schema.h"
#include "tools/commands.h"
#include "tools/engine_client.h"
#include "tools/printable.h"
#include "zelio32.h"

namespace zelio::tool {
namespace {

// Characters in a UTF-8 text: its width in a terminal for the texts the history holds.
size_t width(const std::string& text) {
    return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xc0) != 0x80;
    }));
}

// Rows of cells as columns padded to their widest cell, two blanks apart, without trailing
// blanks; the first row is the heading.
void print_table(const std::vector<std::vector<std::string>>& rows) {
    std::vector<size_t> widths;
    for (const auto& row : rows) {
        widths.resize(std::max(widths.size(), row.size()));
        for (size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], width(row[i]));
    }
    std::string out;
    for (const auto& row : rows) {
        std::string line;
        for (size_t i = 0; i < row.size(); ++i) {
            if (i > 0) line += "  ";
            line += row[i];
            if (i + 1 < row.size()) line.append(widths[i] - width(row[i]), ' ');
        }
        out += line + '\n';
    }
    std::cout << out << std::flush;
    if (!std::cout) throw Failure("cannot write the history");
}

std::string or_dash(const std::string& text) {
    return text.empty() ? "-" : printable_utf8(text);
}

}  // namespace

bool valid_history_date(const std::string& date) {
    // YYYY-MM-DD or YYYY-MM-DD HH:MM:SS, each number in its range.
    const std::string day_form = "dddd-dd-dd";
    const std::string time_form = "dddd-dd-dd dd:dd:dd";
    const std::string& form = date.size() == day_form.size() ? day_form : time_form;
    if (date.size() != form.size()) return false;
    for (size_t i = 0; i < form.size(); ++i) {
        bool digit = date[i] >= '0' && date[i] <= '9';
        if (form[i] == 'd' ? !digit : date[i] != form[i]) return false;
    }
    auto number = [&](size_t at, size_t length) { return std::stoi(date.substr(at, length)); };
    int year = number(0, 4), month = number(5, 2), day = number(8, 2);
    static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1]) return false;
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (month == 2 && day == 29 && !leap) return false;
    if (&form == &time_form) {
        if (number(11, 2) > 23 || number(14, 2) > 59 || number(17, 2) > 59) return false;
    }
    return true;
}

int history(const std::string& dir, const std::string& prefix) {
    Locator locator = command_locator(dir, prefix);
    database_name(dir, prefix, true);
    std::vector<std::vector<std::string>> rows = {
        {"SESSION", "BEGAN (UTC)", "USER", "SYSTEM USER", "HOST", "PROGRAM", "PID", "REWRITES"}};
    for (const SessionEntry& s : storage_admin().sessions(locator)) {
        rows.push_back({std::to_string(s.id), s.began, or_dash(s.user_id), or_dash(s.os_user),
                        or_dash(s.host), or_dash(s.program), std::to_string(s.pid),
                        std::to_string(s.rewrites)});
    }
    if (rows.size() == 1) {
        std::cout << "no sessions in the history of " << database_name(dir, prefix, true) << '\n';
        return 0;
    }
    print_table(rows);
    return 0;
}

int history_session(const std::string& dir, const std::string& prefix, int64_t session) {
    Locator locator = command_locator(dir, prefix);
    std::string name = database_name(dir, prefix, true);
    Admin& admin = storage_admin();
    // Two passes over the session, neither of which keeps it: the first finds the columns'
    // widths, the second prints the rows as they come. Rows the session adds meanwhile are left
    // to the next listing.
    const std::vector<std::string> heading = {"SEQ", "TIME (UTC)", "FILE", "KEY"};
    std::vector<size_t> widths;
    widths.reserve(heading.size());
    for (const std::string& h : heading) widths.push_back(width(h));
    int64_t last = 0;
    admin.rewrites(locator, session, 1, INT64_MAX, false, [&](const RewriteEntry& r) {
        widths[0] = std::max(widths[0], std::to_string(r.seq).size());
        widths[1] = std::max(widths[1], width(r.time));
        widths[2] = std::max(widths[2], schema::table_name(r.code, r.subtype).size());
        last = r.seq;
    });
    if (last == 0) {
        std::cerr << "zelio history: no session " << session << " in the history of " << name
                  << '\n';
        return 1;
    }
    std::string line;
    auto print = [&](const std::array<std::string, 4>& cells) {
        line.clear();
        for (size_t i = 0; i + 1 < cells.size(); ++i) {
            line += cells[i];
            line.append(widths[i] - width(cells[i]) + 2, ' ');
        }
        line += cells.back();
        line += '\n';
        std::cout << line;
    };
    print({heading[0], heading[1], heading[2], heading[3]});
    admin.rewrites(locator, session, 1, last, false, [&](const RewriteEntry& r) {
        print({std::to_string(r.seq), r.time, schema::table_name(r.code, r.subtype),
               printable_key(r.key)});
        if (!std::cout) throw Failure("cannot write the history");
    });
    std::cout << std::flush;
    if (!std::cout) throw Failure("cannot write the history");
    return 0;
}

int history_prune(const std::string& dir, const std::string& prefix, const std::string& before) {
    Locator locator = command_locator(dir, prefix);
    std::string name = database_name(dir, prefix, true);
    // Under the maintenance hold: the session of a fix or an undo still running began before
    // now, and pruning it would leave rows that nothing lists, undoes or prunes any more.
    EngineClient engine(dir, prefix);
    if (int16_t held = engine.maintenance(true); held != ZELIO_OK) {
        if (held != ZELIO_HELD_EXCLUSIVE) throw Failure(engine_failure("maintenance hold", held));
        std::cerr << "zelio history: " << name
                  << " is being fixed, undone or pruned by another program (" << held << ' '
                  << result_text(held) << "); nothing was removed, try again when it has ended\n";
        return 1;
    }
    int64_t removed = storage_admin().prune(locator, before);
    std::cout << "removed " << removed << (removed == 1 ? " session" : " sessions")
              << " that began before " << before << " (UTC) from the history of " << name << '\n';
    return 0;
}

}  // namespace zelio::tool
