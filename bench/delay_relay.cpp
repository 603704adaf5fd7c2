// delay_relay: a TCP relay that holds every chunk of bytes for a fixed time in each direction,
// a link with added latency for the benchmark where the kernel offers no netem queue.
//
//   delay_relay LISTEN_ADDR LISTEN_PORT TARGET_ADDR TARGET_PORT DELAY_US
//
// Prints "ready" once it listens. Each accepted connection gets a connection to the target and
// two threads per direction: one reads and stamps each chunk with the time it arrived, one
// writes it when DELAY_US have passed since then, in order. Runs until it is killed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace {

long delay_ns = 0;

timespec now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t;
}

timespec later(timespec t, long ns) {
    t.tv_nsec += ns;
    while (t.tv_nsec >= 1000000000L) {
        t.tv_nsec -= 1000000000L;
        ++t.tv_sec;
    }
    return t;
}

struct Pipe {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::pair<timespec, std::string>> chunks;
    bool closed = false;
};

void reader(int from, Pipe* pipe) {
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(from, buffer, sizeof buffer);
        const timespec arrived = now();
        std::lock_guard<std::mutex> lock(pipe->mutex);
        if (n <= 0) {
            pipe->closed = true;
            pipe->ready.notify_one();
            return;
        }
        pipe->chunks.emplace_back(later(arrived, delay_ns), std::string(buffer, n));
        pipe->ready.notify_one();
    }
}

void writer(int to, Pipe* pipe) {
    for (;;) {
        std::pair<timespec, std::string> chunk;
        {
            std::unique_lock<std::mutex> lock(pipe->mutex);
            pipe->ready.wait(lock, [pipe] { return !pipe->chunks.empty() || pipe->closed; });
            if (pipe->chunks.empty()) {
                shutdown(to, SHUT_WR);
                return;
            }
            chunk = std::move(pipe->chunks.front());
            pipe->chunks.pop_front();
        }
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &chunk.first, nullptr) != 0) {
        }
        for (size_t at = 0; at < chunk.second.size();) {
            const ssize_t n = write(to, chunk.second.data() + at, chunk.second.size() - at);
            if (n <= 0) return;
            at += static_cast<size_t>(n);
        }
    }
}

void relay(int client, sockaddr_in target) {
    const int server = socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    if (connect(server, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
        close(client);
        close(server);
        return;
    }
    setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    Pipe up, down;
    std::thread a(reader, client, &up), b(writer, server, &up), c(reader, server, &down),
        d(writer, client, &down);
    a.join();
    b.join();
    c.join();
    d.join();
    close(client);
    close(server);
}

sockaddr_in address(const char* host, const char* port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(std::atoi(port)));
    if (inet_pton(AF_INET, host, &a.sin_addr) != 1) {
        std::fprintf(stderr, "delay_relay: bad address %s\n", host);
        std::exit(2);
    }
    return a;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(
            stderr,
            "usage: delay_relay LISTEN_ADDR LISTEN_PORT TARGET_ADDR TARGET_PORT DELAY_US\n");
        return 2;
    }
    prctl(PR_SET_TIMERSLACK, 1UL);  // wake on time, not up to 50 us late
    const sockaddr_in listen_at = address(argv[1], argv[2]);
    const sockaddr_in target = address(argv[3], argv[4]);
    delay_ns = std::atol(argv[5]) * 1000L;
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(listener, reinterpret_cast<const sockaddr*>(&listen_at), sizeof listen_at) != 0 ||
        listen(listener, 64) != 0) {
        std::perror("delay_relay: listen");
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) {
        const int client = accept(listener, nullptr, nullptr);
        if (client < 0) continue;
        std::thread(relay, client, target).detach();
    }
}
