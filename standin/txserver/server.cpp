// The listening socket, the connection threads and the orderly stop.
#include "standin/txserver/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <list>
#include <memory>
#include <thread>

#include "standin/txserver/server_log.h"
#include "standin/txserver/write_all.h"

namespace txserver {

namespace {

constexpr int kListenBacklog = 128;
constexpr int kReapIntervalMs = 1000;
constexpr int kAcceptRetryDelayMs = 100;
constexpr long long kNanosecondsPerMillisecond = 1000000;
constexpr timeval kSendTimeout{10, 0};
// The wake pipe is emptied this many bytes at a time.
constexpr std::size_t kWakeDrainBytes = 64;

// Written by the signal handler (async-signal-safe) to wake the accept loop.
int g_wake_write_fd = -1;
volatile sig_atomic_t g_stop_signal = 0;

// Writes a byte to the wake pipe; async-signal-safe, errno kept. A full pipe means the accept
// loop has wake-ups pending already.
void wake_accept_loop() {
    if (g_wake_write_fd < 0) return;
    int saved = errno;
    ssize_t written = ::write(g_wake_write_fd, "w", 1);
    (void)written;
    errno = saved;
}

void on_stop_signal(int sig) {
    g_stop_signal = sig;
    wake_accept_loop();
}

std::string errno_text() {
    return std::strerror(errno);
}

std::string describe_address(const sockaddr_storage& address) {
    char host[INET6_ADDRSTRLEN] = "?";
    unsigned port = 0;
    if (address.ss_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&address);
        ::inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
        port = ntohs(in->sin_port);
        return std::string(host) + ":" + std::to_string(port);
    }
    if (address.ss_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&address);
        ::inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
        port = ntohs(in6->sin6_port);
    }
    return "[" + std::string(host) + "]:" + std::to_string(port);
}

// Returns a listening socket on address:port, or -1 with the reason in problem.
int open_listener(const std::string& address, std::uint16_t port, std::string& problem) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    std::string service = std::to_string(port);
    if (int rc = ::getaddrinfo(address.c_str(), service.c_str(), &hints, &found); rc != 0) {
        problem = "--listen " + address + " is not a numeric IPv4 or IPv6 address (" +
                  ::gai_strerror(rc) + ")";
        return -1;
    }
    int fd = ::socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, 0);
    int yes = 1;
    if (fd < 0 || ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) != 0 ||
        ::bind(fd, found->ai_addr, found->ai_addrlen) != 0 || ::listen(fd, kListenBacklog) != 0) {
        problem = "cannot listen on " + address + " port " + service + ": " + errno_text() +
                  (errno == EADDRINUSE ? " (another server there? choose one with --port)" : "");
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    ::freeaddrinfo(found);
    return fd;
}

std::uint16_t bound_port(int fd) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
    return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
}

// Writes the port to path through a temporary file, so that a reader never sees half of it.
bool write_port_file(const std::string& path, std::uint16_t port, std::string& problem) {
    std::string temp = path + ".tmp";
    std::string text = std::to_string(port) + "\n";
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    bool ok = fd >= 0 && write_all(fd, text);
    if (fd >= 0) ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) {
        problem = "cannot write the port file " + path + ": " + errno_text();
        ::unlink(temp.c_str());
    }
    return ok;
}

struct Connection {
    int fd = -1;
    std::string peer;
    std::thread thread;
    std::atomic<bool> done{false};
    bool evicted = false;  // its reading side was shut to make room; it ends by itself
    ConnectionActivity activity;
};

class Server {
  public:
    Server(const ServerOptions& options, UserDirectory& users, Lockout& lockout)
        : options_(options), lockout_(lockout), host_(users, options.credentials, lockout) {}

    // Accepts and serves until a stop signal arrives.
    void run(int listen_fd, int wake_read_fd) {
        while (g_stop_signal == 0) {
            pollfd fds[2] = {{listen_fd, POLLIN, 0}, {wake_read_fd, POLLIN, 0}};
            int ready = ::poll(fds, 2, kReapIntervalMs);
            if (ready < 0 && errno != EINTR) {
                log_line("poll failed: " + errno_text());
                break;
            }
            if (ready > 0 && (fds[1].revents & POLLIN)) drain(wake_read_fd);
            if (ready > 0 && (fds[0].revents & POLLIN) && g_stop_signal == 0) accept_one(listen_fd);
            reap(false);
            if (auto now = std::chrono::steady_clock::now(); now >= next_tick_) {
                lockout_.tick();
                next_tick_ = now + std::chrono::milliseconds(kReapIntervalMs);
            }
        }
    }

    // Ends every connection and waits for its thread.
    void stop() {
        stop_.request();
        for (auto& c : connections_)
            if (!c->done) ::shutdown(c->fd, SHUT_RDWR);
        reap(true);
    }

  private:
    void accept_one(int listen_fd) {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        int fd = ::accept4(listen_fd, reinterpret_cast<sockaddr*>(&address), &length, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno != EINTR && errno != EAGAIN && errno != ECONNABORTED) {
                log_line("accept failed: " + errno_text());
                ::poll(nullptr, 0, kAcceptRetryDelayMs);  // out of descriptors: let some close
            }
            return;
        }
        std::string peer = describe_address(address);
        if (live_connections() >= options_.max_connections && !make_room(peer)) {
            log_peer(
                "refused", peer, "busy",
                "all " + std::to_string(options_.max_connections) + " connections are in calls");
            send_error_now(fd, txproto::ErrorReason::busy, "server busy, try again later");
            ::close(fd);
            return;
        }
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &kSendTimeout, sizeof kSendTimeout);
        auto connection = std::make_unique<Connection>();
        connection->fd = fd;
        connection->peer = peer;
        // Waiting for its first frame from now on, even before its thread runs: a burst of idle
        // connections must not look busy and lock out the next one.
        connection->activity.idle_since = ConnectionActivity::now();
        Connection* c = connection.get();
        try {
            c->thread = std::thread([this, c] {
                serve_connection(c->fd, c->peer, host_, options_.connection, stop_, c->activity);
                c->done = true;
                wake_accept_loop();
            });
        } catch (const std::system_error& e) {
            log_peer("refused", peer, "busy", std::string("cannot start a thread: ") + e.what());
            ::close(fd);
            return;
        }
        connections_.push_back(std::move(connection));
    }

    // Returns the connections served, not counting those being closed to make room.
    int live_connections() const {
        int live = 0;
        for (const auto& c : connections_) live += c->evicted || c->done ? 0 : 1;
        return live;
    }

    // Closes the reading side of the connection that has waited longest for its next frame, so
    // that a new one from peer can be served. Returns false when every connection is in a call.
    bool make_room(const std::string& peer) {
        Connection* idlest = nullptr;
        long long oldest = 0;
        for (const auto& c : connections_) {
            long long since = c->activity.idle_since;
            if (c->evicted || c->done || since == ConnectionActivity::kBusy) continue;
            if (!idlest || since < oldest) idlest = c.get(), oldest = since;
        }
        if (!idlest) return false;
        // Only the reading side: a call that began meanwhile still gets its reply.
        ::shutdown(idlest->fd, SHUT_RD);
        idlest->evicted = true;
        long long idle_ms = (ConnectionActivity::now() - oldest) / kNanosecondsPerMillisecond;
        log_peer(
            "closed", idlest->peer, "idle",
            "waited " + std::to_string(idle_ms) + " ms for a frame; its place goes to " + peer);
        return true;
    }

    // Joins finished connection threads (all of them when all is set) and closes their sockets.
    void reap(bool all) {
        for (auto it = connections_.begin(); it != connections_.end();) {
            if (!all && !(*it)->done) {
                ++it;
                continue;
            }
            (*it)->thread.join();
            ::close((*it)->fd);
            it = connections_.erase(it);
        }
    }

    static void drain(int fd) {
        char buffer[kWakeDrainBytes];
        while (::read(fd, buffer, sizeof buffer) > 0) {
        }
    }

    const ServerOptions& options_;
    Lockout& lockout_;
    ProgramHost host_;
    std::chrono::steady_clock::time_point next_tick_;
    StopFlag stop_;
    std::list<std::unique_ptr<Connection>> connections_;
};

void install_signal_handlers() {
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
}

}  // namespace

int run_server(const ServerOptions& options) {
    UserDirectory users(options.registry);
    try {
        bool missing = false;
        std::size_t count = users.load(missing);
        if (missing)
            log_line("user registry " + options.registry +
                     " does not exist yet: every logon is refused until users are added with "
                     "'txserver user add USERID --registry " +
                     options.registry + "'");
        else
            log_line("user registry " + options.registry + ": " + std::to_string(count) +
                     " user(s)");
    } catch (const RegistryError& e) {
        log_line(std::string("cannot start: ") + e.what());
        return 1;
    }
    std::unique_ptr<Lockout> lockout;
    try {
        lockout = std::make_unique<Lockout>(options.registry, options.lockout);
        lockout->load();
    } catch (const RegistryError& e) {
        log_line(std::string("cannot start: ") + e.what());
        return 1;
    }

    int wake[2];
    if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        log_line("cannot start: pipe: " + errno_text());
        return 1;
    }
    g_wake_write_fd = wake[1];
    install_signal_handlers();

    std::string problem;
    int listen_fd = open_listener(options.listen_address, options.port, problem);
    std::uint16_t port = listen_fd >= 0 ? bound_port(listen_fd) : 0;
    if (listen_fd < 0 ||
        (!options.port_file.empty() && !write_port_file(options.port_file, port, problem))) {
        log_line("cannot start: " + problem);
        if (listen_fd >= 0) ::close(listen_fd);
        return 1;
    }
    log_line("listening on " + options.listen_address + " port " + std::to_string(port) +
             " (stop with SIGTERM or Ctrl-C)");

    Server server(options, users, *lockout);
    server.run(listen_fd, wake[0]);
    ::close(listen_fd);
    server.stop();
    if (!options.port_file.empty()) ::unlink(options.port_file.c_str());
    if (g_stop_signal == 0) {
        log_line("stopped after an error");
        return 1;
    }
    log_line(g_stop_signal == SIGINT ? "stopped on SIGINT" : "stopped on SIGTERM");
    return 0;
}

}  // namespace txserver
