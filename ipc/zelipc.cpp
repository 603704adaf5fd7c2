// zelipc: reads and clears the value store of the calling user (see zelipc32.h).
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "store.h"
#include "zelipc32.h"

namespace {

constexpr int kOk = 0;
constexpr int kFailure = 1;
constexpr int kUsage = 2;

void usage(std::FILE* out) {
    std::fprintf(
        out,
        "usage: zelipc get KEY | list | clear | --help\n"
        "\n"
        "Reads the inter-process value store of the calling user, kept in\n"
        "%s.\n"
        "\n"
        "  get KEY   print the value under KEY as its stored bytes, with no newline added;\n"
        "            exit status 1 when there is no value under KEY\n"
        "  list      print one line per key, \"KEY<TAB>LENGTH\" (length in bytes), in the\n"
        "            order of the keys' last writes, oldest first; values are not shown\n"
        "  clear     remove every key\n"
        "\n"
        "Exit status: 0 done, 1 failure, 2 usage.\n",
        zelipc::store_directory().c_str());
}

const char* describe(int16_t rc) {
    switch (rc) {
        case ZELIPC_NOT_FOUND:
            return "no value under that key";
        case ZELIPC_BAD_KEY:
            return "not a valid key";
        case ZELIPC_UNSAFE_DIRECTORY:
            return "refused: the store must be a directory of mode 0700 owned by you, not a "
                   "symbolic link, on a memory file system (tmpfs or ramfs)";
        case ZELIPC_BAD_ENTRY:
            return "the key's file is damaged";
        default:
            return "the system refused a file operation";
    }
}

int fail(const std::string& subject, int16_t rc) {
    std::fprintf(stderr, "zelipc: %s: %s\n", subject.c_str(), describe(rc));
    return kFailure;
}

int get(const std::string& key) {
    std::string value;
    const int16_t rc = zelipc::read_value(key, value);
    if (rc != ZELIPC_OK) {
        const bool about_key =
            rc == ZELIPC_NOT_FOUND || rc == ZELIPC_BAD_KEY || rc == ZELIPC_BAD_ENTRY;
        return fail(about_key ? key : zelipc::store_directory(), rc);
    }
    const bool ok = std::fwrite(value.data(), 1, value.size(), stdout) == value.size() &&
                    std::fflush(stdout) == 0;
    ::explicit_bzero(value.data(), value.size());
    if (!ok) {
        std::perror("zelipc: standard output");
        return kFailure;
    }
    return kOk;
}

int list() {
    std::vector<zelipc::Entry> entries;
    if (const int16_t rc = zelipc::list_values(entries); rc != ZELIPC_OK) {
        return fail(zelipc::store_directory(), rc);
    }
    int status = kOk;
    for (const zelipc::Entry& entry : entries) {
        if (entry.length < 0) {
            std::fprintf(stderr, "zelipc: %s: %s\n", entry.key.c_str(), describe(ZELIPC_BAD_ENTRY));
            status = kFailure;
            continue;
        }
        std::printf("%s\t%ld\n", entry.key.c_str(), entry.length);
    }
    if (std::fflush(stdout) != 0) {
        std::perror("zelipc: standard output");
        return kFailure;
    }
    return status;
}

int clear() {
    const int16_t rc = zelipc::clear_values();
    return rc == ZELIPC_OK ? kOk : fail(zelipc::store_directory(), rc);
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        usage(stdout);
        return kOk;
    }
    if (args.size() == 2 && args[0] == "get") return get(args[1]);
    if (args.size() == 1 && args[0] == "list") return list();
    if (args.size() == 1 && args[0] == "clear") return clear();
    usage(stderr);
    return kUsage;
}
