// Where the password is once the login is done: the built program logs in through the batch
// front end as a child process, and its whole memory is searched for the password. During the
// login the process must not be dumpable; once every copy is wiped it is again.
#include "app/secrets.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/installation.h"
#include "tests/support/test_database.h"

namespace corvel::test {
namespace {

// Stored in lower case, typed with blanks around it: the login upper-cases and trims it, so both
// forms pass through the program.
constexpr std::string_view kStored = "zq8kx2wm";
constexpr std::string_view kTyped = " zq8kx2wm ";
constexpr std::string_view kUpper = "ZQ8KX2WM";

std::string wide(std::string_view narrow) {  // as a std::wstring holds it (UTF-32)
    std::string bytes;
    for (char c : narrow) bytes += std::string{c, '\0', '\0', '\0'};
    return bytes;
}

std::string utf16(std::string_view narrow) {  // as a QString holds it
    std::string bytes;
    for (char c : narrow) bytes += std::string{c, '\0'};
    return bytes;
}

struct Needle {
    std::string name;
    std::string bytes;
};

std::vector<Needle> password_forms() {
    std::vector<Needle> needles;
    for (std::string_view form : {kStored, kUpper}) {
        needles.push_back({std::string(form) + " (bytes)", std::string(form)});
        needles.push_back({std::string(form) + " (UTF-32)", wide(form)});
        needles.push_back({std::string(form) + " (UTF-16)", utf16(form)});
    }
    return needles;
}

constexpr std::uint64_t kShadowReservation = std::uint64_t{1} << 40;

// Every readable mapping of the process, searched for every needle; one line per find.
std::vector<std::string> search_memory(pid_t pid, const std::vector<Needle>& needles) {
    std::vector<std::string> found;
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    const int mem = ::open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY);
    if (!maps || mem < 0) return {"cannot read the memory of " + std::to_string(pid)};
    std::size_t longest = 0;
    for (const Needle& n : needles) longest = std::max(longest, n.bytes.size());
    std::string line;
    std::size_t scanned = 0;
    while (std::getline(maps, line)) {
        std::istringstream fields(line);
        std::string range, perms, offset, device, inode, path;
        fields >> range >> perms >> offset >> device >> inode;
        std::getline(fields >> std::ws, path);
        if (perms.empty() || perms[0] != 'r' || path == "[vvar]" || path == "[vsyscall]") continue;
        const auto dash = range.find('-');
        const std::uint64_t begin = std::stoull(range.substr(0, dash), nullptr, 16);
        const std::uint64_t end = std::stoull(range.substr(dash + 1), nullptr, 16);
        // A sanitizer's shadow memory: terabytes reserved for its own bookkeeping, where no
        // copy of a password can be, and hours to read through.
        if (end - begin >= kShadowReservation) continue;
        std::string chunk;
        for (std::uint64_t at = begin; at < end;) {
            const std::size_t want =
                static_cast<std::size_t>(std::min<std::uint64_t>(end - at, 1 << 20));
            // The tail of the chunk before, so that a needle across the boundary is found.
            const std::size_t kept = std::min(chunk.size(), longest - 1);
            chunk.erase(0, chunk.size() - kept);
            chunk.resize(kept + want);
            const ssize_t n = ::pread(mem, chunk.data() + kept, want, static_cast<off_t>(at));
            if (n <= 0) break;
            chunk.resize(kept + static_cast<std::size_t>(n));
            scanned += static_cast<std::size_t>(n);
            for (const Needle& needle : needles) {
                if (chunk.find(needle.bytes) != std::string::npos) {
                    found.push_back(needle.name + " in " + range + " " + path);
                }
            }
            at += static_cast<std::uint64_t>(n);
        }
    }
    ::close(mem);
    if (scanned < (1u << 20)) found.push_back("only " + std::to_string(scanned) + " bytes read");
    return found;
}

// The kernel gives a process that is not dumpable to root: its /proc entries change owner. The
// program runs under a user other than root, so the owner tells.
std::optional<bool> dumpable(pid_t pid) {
    struct stat st {};
    if (::stat(("/proc/" + std::to_string(pid) + "/status").c_str(), &st) != 0) return std::nullopt;
    return st.st_uid != 0;
}

// Gives everything below `path` to the user.
void give_to(const std::filesystem::path& path, uid_t uid, gid_t gid) {
    ASSERT_EQ(::chown(path.c_str(), uid, gid), 0) << path;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(path))
        ASSERT_EQ(::lchown(entry.path().c_str(), uid, gid), 0) << entry.path();
}

// Polls until `done` holds or ten seconds have passed.
bool eventually(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// A retention code that the dry run lists: kind "S", calculation type "M".
std::string listed_code(int i) {
    char code[11];
    std::snprintf(code, sizeof code, "P%09d", i);
    return make_record({{0, "S"}, {1, code}, {336, "M"}});
}

TEST(SecretsTest, WipeOverwritesTheWholeBufferAndKeepsIt) {
    std::wstring text(L"  zq8kx2wmvb-and-more-to-leave-the-small-buffer");
    text.erase(0, 2);  // leaves the last characters twice, the copy behind the end
    const wchar_t* buffer = text.data();
    const std::size_t capacity = text.capacity();
    wipe_secret(text);
    EXPECT_TRUE(text.empty());
    ASSERT_EQ(text.data(), buffer);
    for (std::size_t i = 0; i < capacity; ++i) ASSERT_EQ(buffer[i], L'\0') << i;
}

TEST(SecretsTest, ThePasswordIsNowhereInTheProgramsMemoryAfterTheLogin) {
    const auto program = bin_path("corvelmender");
    if (!std::filesystem::exists(program)) GTEST_SKIP() << "corvelmender is not built";
    Installation installation;
    installation.add_user("ADMIN", kStored);
    std::vector<std::string> codes;
    for (int i = 0; i < 600; ++i) codes.push_back(listed_code(i));
    installation.add_records("data", "std", "CODE", codes);
    installation.build();

    // As root, the program runs as nobody, in an installation of nobody's.
    uid_t uid = ::getuid();
    gid_t gid = ::getgid();
    if (uid == 0) {
        const passwd* nobody = ::getpwnam("nobody");
        if (nobody == nullptr) GTEST_SKIP() << "needs the user nobody to run the program as";
        uid = nobody->pw_uid;
        gid = nobody->pw_gid;
        give_to(installation.root(), uid, gid);
        give_to(installation.runtime_dir(), uid, gid);
    }

    int in[2], out[2];
    ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    // A small pipe, left unread: the dry run's list fills it and the program waits, alive, with
    // the login behind it.
    ASSERT_GT(::fcntl(out[0], F_SETPIPE_SZ, 4096), 0);
    Environment env = installation.environment();
    env["QT_QPA_PLATFORM"] = "offscreen";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::dup2(in[0], STDIN_FILENO);
        ::dup2(out[1], STDOUT_FILENO);
        if (::getuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)) {
            ::_exit(126);
        }
        for (const auto& [name, value] : env) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
        ::execl(program.c_str(), program.c_str(), "--batch", "--user", "ADMIN", "--password-stdin",
                "--database", "STANDARD", "--dry-run", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);

    // The program waits for the password on its standard input, not dumpable.
    EXPECT_TRUE(eventually([&] { return dumpable(child) == false; }))
        << "dumpable while waiting for the password";
    const std::string line = std::string(kTyped) + "\n";
    ASSERT_EQ(::write(in[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
    ::close(in[1]);

    int queued = 0;
    EXPECT_TRUE(eventually([&] {
        return ::ioctl(out[0], FIONREAD, &queued) == 0 && queued >= 4096;
    })) << "the dry run did not fill its output";
    EXPECT_EQ(dumpable(child), true) << "still not dumpable with the password wiped";

    const std::vector<std::string> found = search_memory(child, password_forms());
    EXPECT_TRUE(found.empty()) << ::testing::PrintToString(found);

    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(out[0]);
}

}  // namespace
}  // namespace corvel::test
