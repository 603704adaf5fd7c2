#include "cli/password.h"

#include <signal.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>

#include "codepage/cp1252.h"

namespace corvel::cli {
namespace {

void wipe_bytes(std::string& bytes) {
    ::explicit_bzero(bytes.data(), bytes.size());
    bytes.clear();
}

std::optional<std::wstring> read_line(int fd) {
    std::string bytes;
    bytes.reserve(256);  // no reallocation (and no unwiped copy) for any sensible password
    bool any = false;
    for (;;) {
        char c = 0;
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        any = true;
        if (c == '\n') break;
        bytes.push_back(c);
    }
    if (!any) return std::nullopt;
    if (!bytes.empty() && bytes.back() == '\r') bytes.pop_back();
    std::wstring text = utf8_to_wide(bytes);
    bytes.resize(bytes.capacity());
    wipe_bytes(bytes);
    return text;
}

// The terminal's settings while the echo is off, for the signal handler to put back.
int g_tty_fd = -1;
termios g_saved{};
constexpr std::array<int, 4> kSignals{SIGINT, SIGTERM, SIGHUP, SIGQUIT};
std::array<struct sigaction, kSignals.size()> g_previous{};

void restore_and_reraise(int signal_number) {
    if (g_tty_fd >= 0) ::tcsetattr(g_tty_fd, TCSAFLUSH, &g_saved);
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
        if (kSignals[i] == signal_number) ::sigaction(signal_number, &g_previous[i], nullptr);
    }
    ::raise(signal_number);
}

}  // namespace

std::optional<std::wstring> read_password_line(int fd) {
    return read_line(fd);
}

std::optional<std::wstring> prompt_password(int fd, std::FILE* out, const char* prompt) {
    termios saved{};
    if (!::isatty(fd) || ::tcgetattr(fd, &saved) != 0) return std::nullopt;

    g_tty_fd = fd;
    g_saved = saved;
    struct sigaction handler {};
    handler.sa_handler = restore_and_reraise;
    ::sigemptyset(&handler.sa_mask);
    for (std::size_t i = 0; i < kSignals.size(); ++i)
        ::sigaction(kSignals[i], &handler, &g_previous[i]);

    termios quiet = saved;
    quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
    quiet.c_lflag |= ECHONL;
    ::tcsetattr(fd, TCSAFLUSH, &quiet);
    // Only now: whatever is typed after the prompt is not shown.
    std::fputs(prompt, out);
    std::fflush(out);
    std::optional<std::wstring> line = read_line(fd);
    ::tcsetattr(fd, TCSAFLUSH, &saved);

    for (std::size_t i = 0; i < kSignals.size(); ++i)
        ::sigaction(kSignals[i], &g_previous[i], nullptr);
    g_tty_fd = -1;
    // ECHONL echoed the line end already; a prompt ended by end of input still needs one.
    if (!line) {
        std::fputc('\n', out);
        std::fflush(out);
    }
    return line;
}

void wipe(std::wstring& secret) {
    // Also what a shortening left behind the end.
    secret.resize(secret.capacity());
    ::explicit_bzero(secret.data(), secret.size() * sizeof(wchar_t));
    secret.clear();
}

}  // namespace corvel::cli
