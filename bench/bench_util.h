// Small pieces that the benchmark drivers share: the median of a few runs, the peak resident
// memory of this process, and the --sizes list.
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace corvel::bench {

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// VmHWM of /proc/self/status in KiB (ru_maxrss as a parent reads it would carry the parent's own
// peak over an exec); -1 when it cannot be read.
inline long peak_kb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    return -1;
}

// "10000,100000" -> {10000, 100000}; std::invalid_argument for a size below 1.
inline std::vector<long> parse_sizes(const std::string& text) {
    std::vector<long> sizes;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        std::size_t comma = text.find(',', pos);
        if (comma == std::string::npos) comma = text.size();
        const long n = std::atol(text.substr(pos, comma - pos).c_str());
        if (n < 1) throw std::invalid_argument("bad size in --sizes");
        sizes.push_back(n);
        pos = comma + 1;
    }
    return sizes;
}

// A new directory "<$TMPDIR or /tmp>/<name>-XXXXXX" for the generated data; "" (and the reason on
// standard error) when it cannot be made.
inline std::string make_work_directory(const std::string& name) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp ? tmp : "/tmp") + "/" + name + "-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        std::perror((name + ": mkdtemp").c_str());
        return "";
    }
    return pattern;
}

}  // namespace corvel::bench
