// The FastCGI responder on POSIX systems, built on libfcgi: the listening socket, the request
// loop, each request's environment, body and response, and a clean stop on a signal.
#include <fcgiapp.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <new>
#include <span>
#include <string_view>

#include "common/fatal.h"
#include "driver/fastcgi.h"
#include "driver/page_frame.h"
#include "driver/request.h"

namespace weblogon {

namespace {

// The standard input a process manager hands over: the listening socket.
constexpr int kInheritedSocket = 0;
// Connections the kernel queues for the responder while it serves one.
constexpr int kListenBacklog = 128;
constexpr std::string_view kUnixPrefix = "unix:";
// A request's body is read from the web server in blocks of this size.
constexpr std::size_t kBodyBlock = 8192;

// The signals that stop the responder once the request in progress is answered.
constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGUSR1};

// Set by the stop signals' handler; the one piece of state a signal handler can share.
volatile std::sig_atomic_t stop_requested = 0;

extern "C" void request_stop(int) {
    stop_requested = 1;
}

// Returns true when fd is a socket that listens (has no peer). A CGI request's body (a pipe or a
// file) is told apart by fstat, which the CGI program binds and calls anyway for its template,
// before getpeername, which it would call for this alone.
bool is_listening_socket(int fd) {
    struct stat status;
    if (::fstat(fd, &status) != 0 || !S_ISSOCK(status.st_mode)) return false;
    sockaddr_storage peer;
    socklen_t length = sizeof peer;
    return ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0 && errno == ENOTCONN;
}

// Installs the stop handler (no restart of interrupted calls) and blocks the stop signals, so
// that they arrive only while the responder waits for a request. Returns the mask to wait with.
sigset_t prepare_stop_signals() {
    struct sigaction action {};
    action.sa_handler = request_stop;
    sigemptyset(&action.sa_mask);
    sigset_t blocked;
    sigemptyset(&blocked);
    for (int sig : kStopSignals) {
        ::sigaction(sig, &action, nullptr);
        sigaddset(&blocked, sig);
    }
    sigset_t waiting;
    ::sigprocmask(SIG_BLOCK, &blocked, &waiting);
    for (int sig : kStopSignals) sigdelset(&waiting, sig);
    return waiting;
}

// Waits until fd has something to read (a connection, a request, or its end) or a stop signal
// arrives. Returns false when the wait was interrupted.
bool wait_readable(int fd, const sigset_t& waiting) {
    pollfd entry{fd, POLLIN, 0};
    return ::ppoll(&entry, 1, nullptr, &waiting) > 0;
}

// A failed accept that the next one may not repeat: another responder took the connection, or
// the client went away before it was accepted.
bool is_passing_accept_error(int error) {
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR || error == ECONNABORTED ||
           error == EPROTO || error == ECONNRESET;
}

// The response of one request, into the request's FastCGI output stream. The stream is sent
// when the request is finished, so flush() has nothing to do.
class FcgxOutput : public Output {
  public:
    explicit FcgxOutput(FCGX_Stream* stream) : stream_(stream) {}
    void write(std::string_view text) override {
        while (!text.empty()) {
            int piece = static_cast<int>(std::min<std::size_t>(text.size(), INT_MAX));
            if (FCGX_PutStr(text.data(), piece, stream_) != piece) return;  // the server is gone
            text.remove_prefix(static_cast<std::size_t>(piece));
        }
    }

  private:
    FCGX_Stream* stream_;
};

// The operator's lines of one request go to the request's error stream, which the web server
// writes into its error log as it does a CGI program's standard error.
class FcgxLog : public Log {
  public:
    explicit FcgxLog(FCGX_Stream* stream) : stream_(stream) {}
    void line(std::string_view text) override { FcgxOutput(stream_).write(log_line(text)); }

  private:
    FCGX_Stream* stream_;
};

extern "C" ssize_t read_fcgx_body(void* cookie, char* buffer, std::size_t size) {
    int piece = static_cast<int>(std::min<std::size_t>(size, INT_MAX));
    return FCGX_GetStr(buffer, piece, static_cast<FCGX_Stream*>(cookie));
}

// Returns a C stream that reads the request's body through buffer, which must outlive it (an
// unbuffered stream of this kind would fetch the body a byte at a time); nullptr when none can be
// made. The web server ends the body's stream right after the body, so reading ahead never waits.
std::FILE* open_body(FCGX_Stream* in, std::span<char, kBodyBlock> buffer) {
    cookie_io_functions_t functions{read_fcgx_body, nullptr, nullptr, nullptr};
    std::FILE* body = ::fopencookie(in, "r", functions);
    if (body != nullptr) std::setvbuf(body, buffer.data(), _IOFBF, buffer.size());
    return body;
}

// Returns a socket listening at the unix path, replacing a socket left there by an earlier run
// (never a file of another kind); -1 with errno set on failure.
int listen_unix(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(path.c_str());
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, kListenBacklog) != 0) {
        int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

// Returns a socket listening on host:port (an empty host: every address); -1 on failure, with
// errno set (EINVAL when the address does not resolve).
int listen_tcp(const std::string& host, const std::string& port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* found = nullptr;
    std::string name = host;
    if (name.size() >= 2 && name.front() == '[' && name.back() == ']')  // [IPv6 address]
        name = name.substr(1, name.size() - 2);
    if (::getaddrinfo(name.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &found) != 0) {
        errno = EINVAL;
        return -1;
    }
    int fd = -1;
    for (addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
        fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) continue;
        int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (::bind(fd, a->ai_addr, a->ai_addrlen) != 0 || ::listen(fd, kListenBacklog) != 0) {
            int error = errno;
            ::close(fd);
            errno = error;
            fd = -1;
        }
    }
    ::freeaddrinfo(found);
    return fd;
}

// Answers one accepted request as the CGI program would answer it, its exit status going to the
// web server as the request's application status.
void answer(FCGX_Request& request, const Environment& process_env, ResponderState& state) {
    FcgxOutput out(request.out);
    FcgxLog log(request.err);
    int status = kExitRequestError;
    std::FILE* body = nullptr;
    std::array<char, kBodyBlock> body_buffer;
    try {
        Invocation invocation;
        invocation.env = request_environment(request.envp, process_env);
        invocation.responder = &state;
        invocation.log = &log;
        body = open_body(request.in, body_buffer);
        if (body == nullptr) throw std::bad_alloc();
        invocation.body = body;
        status = run_request(invocation, out);
    } catch (const std::bad_alloc&) {
        // Before the request began: its page says so, and the responder carries on.
        out.write(kCgiHeader);
        status = write_error_page(out, Fatal{Failure::no_storage, {}, {}});
    }
    if (body != nullptr) std::fclose(body);
    FCGX_SetExitStatus(status, request.out);
}

// Sends the rest of the request's response and ends it. libfcgi ends a connection by shutting
// down its own side and waiting for the web server to close first, so that input left unread
// cannot turn the close into a reset that loses the response. A request whose input was read to
// its end has left nothing unread: its connection is closed at once, which spares the responder
// that wait and three system calls (detached, libfcgi closes without them).
void finish(FCGX_Request& request) {
    bool read_to_end = FCGX_HasSeenEOF(request.in) != 0;
    if (read_to_end) FCGX_Detach(&request);
    FCGX_Finish_r(&request);
    if (read_to_end) FCGX_Attach(&request);  // a connection kept open serves its next request
}

// Serves requests on the listening socket until a stop signal. Returns the process's status.
int serve(int socket, const Environment& process_env) {
    if (FCGX_Init() != 0) {
        std::fputs("weblogon: the FastCGI library could not start\n", stderr);
        return kExitResponderFailed;
    }
    sigset_t waiting = prepare_stop_signals();
    // Several responders may share the socket: one that loses a connection to another goes back
    // to waiting rather than blocking in accept, where a stop signal would not reach it.
    ::fcntl(socket, F_SETFL, ::fcntl(socket, F_GETFL) | O_NONBLOCK);

    FCGX_Request request;
    FCGX_InitRequest(&request, socket, 0);
    ResponderState state;
    int status = kExitResponderStopped;
    while (!stop_requested) {
        // A connection the web server keeps open brings its next request itself.
        int source = request.ipcFd >= 0 ? request.ipcFd : socket;
        if (!wait_readable(source, waiting)) continue;
        if (int rc = FCGX_Accept_r(&request); rc < 0) {
            if (is_passing_accept_error(-rc)) continue;
            std::fprintf(stderr, "weblogon: accepting a FastCGI connection failed: %s\n",
                         std::strerror(-rc));
            status = kExitResponderFailed;
            break;
        }
        answer(request, process_env, state);
        finish(request);
    }
    FCGX_Free(&request, 1);
    return status;
}

}  // namespace

std::optional<int> serve_fastcgi_if_responder(const std::vector<std::string>& args,
                                              const Environment& process_env) {
    bool asked = !process_env.gateway_interface && !args.empty() && args.front() == kFastCgiOption;
    if (!asked) {
        if (!is_listening_socket(kInheritedSocket)) return std::nullopt;
        return serve(kInheritedSocket, process_env);
    }
    if (args.size() != 2 || args[1].empty()) {
        std::fputs("weblogon: usage: weblogon --fastcgi unix:PATH | HOST:PORT | :PORT\n", stderr);
        return kExitResponderFailed;
    }
    const std::string& address = args[1];
    bool is_unix = address.starts_with(kUnixPrefix);
    std::string where = is_unix ? address.substr(kUnixPrefix.size()) : address;
    if (where.empty() || (!is_unix && where.find(':') == std::string::npos)) {
        std::fprintf(stderr,
                     "weblogon: --fastcgi %s: give unix:PATH, HOST:PORT or :PORT to listen on\n",
                     address.c_str());
        return kExitResponderFailed;
    }
    std::size_t colon = where.rfind(':');
    int socket =
        is_unix ? listen_unix(where) : listen_tcp(where.substr(0, colon), where.substr(colon + 1));
    if (socket < 0) {
        std::fprintf(stderr, "weblogon: cannot listen on %s: %s\n", address.c_str(),
                     std::strerror(errno));
        return kExitResponderFailed;
    }
    int status = serve(socket, process_env);
    ::close(socket);
    if (is_unix) ::unlink(where.c_str());
    return status;
}

}  // namespace weblogon
