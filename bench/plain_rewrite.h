// What every plain contender of the benchmarks shares: the clock around a piece of work and the
// change the fix makes to one CODE record, written out without the record layer.
#pragma once

#include <sys/resource.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "bench/contenders.h"

namespace corvel::bench {

inline constexpr std::size_t kRecordSize = 1536;

// Wall-clock and processor time from the start of a piece of work.
class Stopwatch {
  public:
    Stopwatch() : wall_(Clock::now()), cpu_(cpu_now()) {}
    Measurement stop(long examined, long rewritten) const {
        return {std::chrono::duration<double, std::nano>(Clock::now() - wall_).count(),
                cpu_now() - cpu_, examined, rewritten};
    }

  private:
    using Clock = std::chrono::steady_clock;
    static double cpu_now() {
        struct rusage usage {};
        getrusage(RUSAGE_SELF, &usage);
        auto ns = [](const timeval& t) { return t.tv_sec * 1e9 + t.tv_usec * 1e3; };
        return ns(usage.ru_utime) + ns(usage.ru_stime);
    }
    Clock::time_point wall_;
    double cpu_;
};

// The record blank-padded to the full buffer.
inline std::string padded(std::string_view stored) {
    std::string record(stored.substr(0, kRecordSize));
    record.resize(kRecordSize, ' ');
    return record;
}

// Kind "S" and calculation type "M" (letter case ignored); both fields are one character wide.
inline bool qualifies(const std::string& record) {
    auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
    return upper(record[0]) == 'S' && upper(record[336]) == 'M';
}

// The nine kept fields of a padded record where they were, blanks elsewhere, trailing blanks
// removed.
inline std::string fixed_record(const std::string& record) {
    struct Range {
        std::size_t begin, end;
    };
    static constexpr Range kKept[] = {{0, 336}, {336, 337}, {346, 406}, {412, 432}, {512, 518}};
    std::string out(kRecordSize, ' ');
    for (const Range& r : kKept)
        out.replace(r.begin, r.end - r.begin, record, r.begin, r.end - r.begin);
    out.erase(out.find_last_not_of(' ') + 1);
    return out;
}

}  // namespace corvel::bench
