// make_bench_installation DIR RECORDS [EVERY] | --listing DIR DATABASES: the benchmarks' generated
// installations, made on their own for a look with the admin tool or the sqlite3 shell.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "bench/bench_installation.h"

int main(int argc, char** argv) {
    const bool listing = argc == 4 && std::strcmp(argv[1], "--listing") == 0;
    if ((argc < 3 || argc > 4) && !listing) {
        std::fprintf(
            stderr,
            "usage: make_bench_installation DIR RECORDS [EVERY: one in EVERY qualifies, 2]\n"
            "       make_bench_installation --listing DIR DATABASES\n");
        return 2;
    }
    const char* dir = argv[listing ? 2 : 1];
    const long count = std::atol(argv[listing ? 3 : 2]);
    const int every = !listing && argc == 4 ? std::atoi(argv[3]) : 2;
    if (count < 1 || every < 1) {
        std::fprintf(stderr, "make_bench_installation: give a count of at least 1\n");
        return 2;
    }
    try {
        if (listing) {
            const long listed =
                corvel::bench::make_listing_installation(dir, static_cast<int>(count));
            std::printf("%ld databases in %s, %ld of them listed\n", count, dir, listed);
        } else {
            corvel::bench::make_fix_installation(dir, count, every);
            std::printf("%ld CODE records (%ld qualifying) in %s/%s/%s.sqlite\n", count,
                        corvel::bench::qualifying_records(count, every), dir,
                        corvel::bench::kBenchDirectory, corvel::bench::kBenchPrefix);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make_bench_installation: %s\n", e.what());
        return 1;
    }
    return 0;
}
