#include "storage/backend.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>

#include "common/paths.h"
#include "common/posix.h"
#include "storage/postgresql/pg_backend.h"
#include "storage/sqlite/sqlite_backend.h"
#include "storage/storage_error.h"
#include "zelio32.h"

namespace zelio {
namespace {

// Every storage the engine knows by name.
struct Kind {
    std::string_view name;
    Backend* (*get)();
};
constexpr Kind kKinds[] = {
    {"sqlite", &sqlite_backend},
    {"postgresql", &pg_backend},
};

bool known(std::string_view name) {
    for (const Kind& k : kKinds) {
        if (k.name == name) return true;
    }
    return false;
}

std::string names() {
    std::string out;
    for (const Kind& k : kKinds) {
        if (!out.empty()) out += " or ";
        out += k.name;
    }
    return out;
}

std::string_view trim(std::string_view text) {
    const char* blanks = " \t\r";
    size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    size_t last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

// The whole file into *content; "" for a file that does not exist.
bool read_file(const std::string& path, std::string* content, std::string* error) {
    int fd;
    if (int e = open_retrying(path.c_str(), O_RDONLY | O_CLOEXEC, &fd)) {
        if (e == ENOENT) return true;
        *error = "cannot read " + path + ": " + std::strerror(e);
        return false;
    }
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *error = "cannot read " + path + ": " + std::strerror(errno);
            ::close(fd);
            return false;
        }
        if (n == 0) break;
        content->append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return true;
}

// Reads "storage = NAME" from the configuration file. True with *found false when the file
// does not exist or names no storage.
bool read_config(const std::string& path, StorageChoice* choice, bool* found, std::string* error) {
    *found = false;
    std::string content;
    if (!read_file(path, &content, error)) return false;
    std::istringstream in(content);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        std::string where = path + ":" + std::to_string(number) + ": ";
        std::string_view text = line;
        text = trim(text.substr(0, text.find('#')));
        if (text.empty()) continue;
        size_t equals = text.find('=');
        if (equals == std::string_view::npos) {
            *error = where + "not a setting (key = value): " + std::string(text);
            return false;
        }
        std::string_view key = trim(text.substr(0, equals));
        std::string_view value = trim(text.substr(equals + 1));
        if (key != "storage") {
            *error = where + "unknown setting '" + std::string(key) + "'";
            return false;
        }
        if (*found) {
            *error = where + "the storage is chosen twice";
            return false;
        }
        if (!known(value)) {
            *error = where + "unknown storage '" + std::string(value) + "' (" + names() + ")";
            return false;
        }
        choice->name = value;
        choice->source = path + ":" + std::to_string(number);
        *found = true;
    }
    return true;
}

}  // namespace

std::string normalised_directory(std::string_view directory) {
    directory = trim_trailing_blanks(directory);
    std::string out;
    if (!directory.empty() && (directory.front() == '/' || directory.front() == '\\')) out = "/";
    size_t at = 0;
    while (at <= directory.size()) {
        size_t end = directory.find_first_of("/\\", at);
        if (end == std::string_view::npos) end = directory.size();
        std::string_view segment = directory.substr(at, end - at);
        if (!segment.empty() && segment != ".") {
            if (!out.empty() && out.back() != '/') out += '/';
            out += segment;
        }
        at = end + 1;
    }
    return out;
}

Locator make_locator(std::string_view directory, std::string_view prefix) {
    return Locator{normalised_directory(directory), std::string(trim_trailing_blanks(prefix))};
}

bool choose_storage(const char* environment, const std::string& config_path, StorageChoice* choice,
                    std::string* error) {
    if (environment != nullptr && *environment != '\0') {
        if (!known(environment)) {
            *error = "ZELIO_STORAGE names an unknown storage '" + std::string(environment) + "' (" +
                     names() + ")";
            return false;
        }
        *choice = {environment, "ZELIO_STORAGE"};
        return true;
    }
    StorageChoice from_file;
    bool found = false;
    if (!read_config(config_path, &from_file, &found, error)) return false;
    *choice = found ? from_file : StorageChoice{"sqlite", "the default"};
    return true;
}

std::string config_path() {
    return data_root() + "/zelio.conf";
}

bool find_backend(const StorageChoice& choice, Backend** out, std::string* error) {
    for (const Kind& k : kKinds) {
        if (k.name != choice.name) continue;
        *out = k.get();
        return true;
    }
    *error = "unknown storage '" + choice.name + "' (" + names() + ")";
    return false;
}

Result backend(Backend** out, std::string* reason) {
    static std::once_flag once;
    static Backend* chosen = nullptr;
    static std::string refusal;
    std::call_once(once, [] {
        StorageChoice choice;
        if (choose_storage(std::getenv("ZELIO_STORAGE"), config_path(), &choice, &refusal)) {
            find_backend(choice, &chosen, &refusal);
        }
    });
    if (chosen == nullptr) {
        if (reason != nullptr) *reason = refusal;
        return storage_error(ZELIO_IO_ERROR, "no storage", refusal);
    }
    *out = chosen;
    return ZELIO_OK;
}

}  // namespace zelio
