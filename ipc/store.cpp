#include "store.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "zelipc32.h"

namespace zelipc {
namespace {

constexpr std::string_view kMagic = "zelipc1 ";
constexpr std::size_t kDigits = 20;
constexpr std::size_t kHeaderSize = kMagic.size() + kDigits + 1;
constexpr std::string_view kTempPrefix = ".tmp-";

class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        reset(std::exchange(other.fd_, -1));
        return *this;
    }
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }
    // Closes now and tells whether the close reported a failure (a lost write, say).
    bool close() { return ::close(std::exchange(fd_, -1)) == 0; }

  private:
    int fd_;
};

void location(std::string& parent, std::string& name) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/') {
        parent = runtime;
        name = "zelipc";
    } else {
        parent = "/tmp";
        name = "zelipc-" + std::to_string(::geteuid());
    }
}

// A password written to a disk file system can outlive the session, the machine's power and
// the file's removal; in memory it is gone at the latest when the system stops.
bool in_memory(int fd) {
    struct statfs fs {};
    if (::fstatfs(fd, &fs) != 0) return false;
    return fs.f_type == TMPFS_MAGIC || fs.f_type == RAMFS_MAGIC;
}

// The store's directory, checked; made with mode 0700 when missing and `create` is true.
// `anywhere` admits one outside a memory file system (to list and clear what an older store
// left on disk).
int16_t open_store(bool create, bool anywhere, Fd& out) {
    std::string parent, name;
    location(parent, name);
    Fd parent_fd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent_fd.valid()) {
        return errno == ENOENT && !create ? ZELIPC_NOT_FOUND : ZELIPC_IO_ERROR;
    }
    // Checked before anything is made there, so a refused parent gets no directory either.
    if (!anywhere && !in_memory(parent_fd.get())) return ZELIPC_UNSAFE_DIRECTORY;
    bool made = false;
    if (create) {
        if (::mkdirat(parent_fd.get(), name.c_str(), 0700) == 0) {
            made = true;
        } else if (errno != EEXIST) {
            return ZELIPC_IO_ERROR;
        }
    }
    Fd dir(
        ::openat(parent_fd.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir.valid()) {
        if (errno == ENOENT) return ZELIPC_NOT_FOUND;
        if (errno == ELOOP || errno == ENOTDIR) return ZELIPC_UNSAFE_DIRECTORY;
        return ZELIPC_IO_ERROR;
    }
    struct stat st {};
    if (::fstat(dir.get(), &st) != 0) return ZELIPC_IO_ERROR;
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return ZELIPC_UNSAFE_DIRECTORY;
    // Only a directory made just now is brought to 0700 (the umask may have taken bits away);
    // one found with another mode was not made by this store and is refused as it stands.
    if (made && (st.st_mode & 07777) != 0700) {
        if (::fchmod(dir.get(), 0700) != 0) return ZELIPC_IO_ERROR;
        st.st_mode = (st.st_mode & ~07777) | 0700;
    }
    if ((st.st_mode & 07777) != 0700) return ZELIPC_UNSAFE_DIRECTORY;
    // The directory itself may be another file system mounted on the parent.
    if (!anywhere && !in_memory(dir.get())) return ZELIPC_UNSAFE_DIRECTORY;
    out = std::move(dir);
    return ZELIPC_OK;
}

// Writers take turns; the lock goes with the descriptor's close.
bool lock_store(int dir) {
    while (::flock(dir, LOCK_EX) != 0) {
        if (errno != EINTR) return false;
    }
    return true;
}

bool list_names(int dir, std::vector<std::string>& names) {
    // A descriptor of its own, so the walk does not share a position with `dir`.
    int walk_fd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (walk_fd < 0) return false;
    DIR* walk = ::fdopendir(walk_fd);
    if (walk == nullptr) {
        ::close(walk_fd);
        return false;
    }
    errno = 0;
    while (const dirent* entry = ::readdir(walk)) {
        std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
        errno = 0;
    }
    const bool ok = errno == 0;
    ::closedir(walk);
    return ok;
}

bool read_all(int fd, std::string& out, std::size_t limit) {
    char chunk[4096];
    while (out.size() <= limit) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) break;
        out.append(chunk, static_cast<std::size_t>(n));
    }
    return true;
}

bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Values may be passwords: buffers that held one are cleared before they are given back.
void wipe(std::string& text) {
    ::explicit_bzero(text.data(), text.size());
    text.clear();
}

std::string header(std::uint64_t sequence) {
    char digits[kDigits + 1];
    std::snprintf(digits, sizeof digits, "%020llu", static_cast<unsigned long long>(sequence));
    std::string text(kMagic);
    text.append(digits, kDigits);
    text.push_back('\n');
    return text;
}

bool parse_header(std::string_view data, std::uint64_t& sequence) {
    if (data.size() < kHeaderSize || data.substr(0, kMagic.size()) != kMagic ||
        data[kHeaderSize - 1] != '\n') {
        return false;
    }
    std::uint64_t result = 0;
    for (char c : data.substr(kMagic.size(), kDigits)) {
        if (c < '0' || c > '9') return false;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (result > (UINT64_MAX - digit) / 10) return false;
        result = result * 10 + digit;
    }
    if (result == 0) return false;
    sequence = result;
    return true;
}

// One key's file: its sequence number and, when `value` is given, its bytes.
int16_t read_entry(int dir, const std::string& key, std::uint64_t& sequence, std::string* value) {
    Fd file(::openat(dir, key.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file.valid()) {
        if (errno == ENOENT) return ZELIPC_NOT_FOUND;
        return errno == ELOOP ? ZELIPC_BAD_ENTRY : ZELIPC_IO_ERROR;
    }
    struct stat st {};
    if (::fstat(file.get(), &st) != 0) return ZELIPC_IO_ERROR;
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return ZELIPC_BAD_ENTRY;
    std::string data;
    const std::size_t limit = kHeaderSize + ZELIPC_MAX_VALUE;
    if (!read_all(file.get(), data, limit)) {
        wipe(data);
        return ZELIPC_IO_ERROR;
    }
    int16_t result = ZELIPC_OK;
    if (data.size() > limit || !parse_header(data, sequence)) {
        result = ZELIPC_BAD_ENTRY;
    } else if (value != nullptr) {
        value->assign(data, kHeaderSize);
    }
    wipe(data);
    return result;
}

std::uint64_t highest_sequence(int dir, const std::vector<std::string>& names) {
    std::uint64_t highest = 0;
    for (const std::string& name : names) {
        std::uint64_t sequence = 0;
        if (valid_key(name) && read_entry(dir, name, sequence, nullptr) == ZELIPC_OK) {
            highest = std::max(highest, sequence);
        }
    }
    return highest;
}

Fd create_temp(int dir, std::string& name) {
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = std::string(kTempPrefix) + std::to_string(::getpid()) + "-" +
               std::to_string(counter.fetch_add(1));
        Fd file(::openat(dir, name.c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600));
        if (file.valid() || errno != EEXIST) return file;
    }
    return Fd();
}

}  // namespace

std::string store_directory() {
    std::string parent, name;
    location(parent, name);
    if (parent.size() > 1 && parent.back() == '/') parent.pop_back();
    return parent + "/" + name;
}

bool valid_key(std::string_view key) {
    if (key.empty() || key.size() > ZELIPC_MAX_KEY || key.front() == '.' ||
        key.find("..") != std::string_view::npos) {
        return false;
    }
    return std::all_of(key.begin(), key.end(),
                       [](char c) { return c > 0x20 && c < 0x7F && c != '/' && c != '\\'; });
}

int16_t write_value(std::string_view key, std::string_view value) {
    if (!valid_key(key)) return ZELIPC_BAD_KEY;
    if (value.size() > ZELIPC_MAX_VALUE) return ZELIPC_BAD_ARGUMENT;
    Fd dir;
    if (int16_t rc = open_store(true, false, dir); rc != ZELIPC_OK) return rc;
    if (!lock_store(dir.get())) return ZELIPC_IO_ERROR;
    std::vector<std::string> names;
    if (!list_names(dir.get(), names)) return ZELIPC_IO_ERROR;
    // Under the lock no other write is under way, so a temporary file is one that a killed
    // writer left behind, with a value in it that nobody will read.
    for (const std::string& name : names) {
        if (name.starts_with(kTempPrefix)) ::unlinkat(dir.get(), name.c_str(), 0);
    }

    std::string data = header(highest_sequence(dir.get(), names) + 1);
    data.append(value);
    std::string temp;
    Fd file = create_temp(dir.get(), temp);
    if (!file.valid()) {
        wipe(data);
        return ZELIPC_IO_ERROR;
    }
    // The mode is set again because the umask may have taken bits away from 0600.
    bool ok = ::fchmod(file.get(), 0600) == 0 && write_all(file.get(), data);
    wipe(data);
    ok = file.close() && ok;
    const std::string target(key);
    if (ok && ::renameat(dir.get(), temp.c_str(), dir.get(), target.c_str()) == 0) {
        return ZELIPC_OK;
    }
    ::unlinkat(dir.get(), temp.c_str(), 0);
    return ZELIPC_IO_ERROR;
}

int16_t read_value(std::string_view key, std::string& value) {
    if (!valid_key(key)) return ZELIPC_BAD_KEY;
    Fd dir;
    if (int16_t rc = open_store(false, false, dir); rc != ZELIPC_OK) return rc;
    std::uint64_t sequence = 0;
    std::string bytes;
    const int16_t rc = read_entry(dir.get(), std::string(key), sequence, &bytes);
    if (rc == ZELIPC_OK) value.swap(bytes);
    wipe(bytes);
    return rc;
}

int16_t list_values(std::vector<Entry>& entries) {
    Fd dir;
    if (int16_t rc = open_store(false, true, dir); rc != ZELIPC_OK) {
        if (rc != ZELIPC_NOT_FOUND) return rc;
        entries.clear();
        return ZELIPC_OK;
    }
    std::vector<std::string> names;
    if (!list_names(dir.get(), names)) return ZELIPC_IO_ERROR;
    std::vector<Entry> found;
    for (const std::string& name : names) {
        if (!valid_key(name)) continue;
        Entry entry{name};
        std::string value;
        const int16_t rc = read_entry(dir.get(), name, entry.sequence, &value);
        if (rc == ZELIPC_NOT_FOUND) continue;  // cleared since the directory was read
        if (rc == ZELIPC_OK) {
            entry.length = static_cast<long>(value.size());
        } else {
            entry.sequence = 0;
        }
        wipe(value);
        found.push_back(std::move(entry));
    }
    std::sort(found.begin(), found.end(), [](const Entry& a, const Entry& b) {
        return a.sequence != b.sequence ? a.sequence < b.sequence : a.key < b.key;
    });
    entries = std::move(found);
    return ZELIPC_OK;
}

int16_t clear_values() {
    Fd dir;
    if (int16_t rc = open_store(false, true, dir); rc != ZELIPC_OK) {
        return rc == ZELIPC_NOT_FOUND ? int16_t{ZELIPC_OK} : rc;
    }
    if (!lock_store(dir.get())) return ZELIPC_IO_ERROR;
    std::vector<std::string> names;
    if (!list_names(dir.get(), names)) return ZELIPC_IO_ERROR;
    bool ok = true;
    for (const std::string& name : names) {
        if (!valid_key(name) && !name.starts_with(kTempPrefix)) continue;
        if (::unlinkat(dir.get(), name.c_str(), 0) != 0 && errno != ENOENT) ok = false;
    }
    return ok ? ZELIPC_OK : ZELIPC_IO_ERROR;
}

}  // namespace zelipc
