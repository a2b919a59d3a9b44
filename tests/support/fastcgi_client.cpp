// The FastCGI record protocol from the web server's side, and responder processes for tests.
#include "tests/support/fastcgi_client.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace testsupport {

namespace {

using Clock = std::chrono::steady_clock;

// Every record header carries protocol version 1.
constexpr unsigned char kVersion = 1;
enum RecordType : unsigned char {
    kBeginRequest = 1,
    kEndRequest = 3,
    kParams = 4,
    kStdin = 5,
    kStdout = 6,
    kStderr = 7,
};
constexpr unsigned kResponderRole = 1;
constexpr unsigned char kKeepConnection = 1;
// A header is version, type, request ID (2 bytes), content length (2 bytes), padding length and
// one reserved byte.
constexpr std::size_t kHeaderLength = 8;
// The content length field is 16 bits wide, so longer content is split across several records.
constexpr std::size_t kMaxContent = 65535;
// A name or value length up to 127 fits in one byte; longer lengths take four bytes with the top
// bit set.
constexpr std::size_t kShortNameValueLength = 127;
// How long a send may wait for a responder that reads nothing (it answers before reading all).
constexpr int kSendTimeoutSeconds = 20;

// The value is written big-endian; 300 becomes 0x01 then 0x2C.
void put16(std::string& out, unsigned value) {
    out += static_cast<char>((value >> 8) & 0xff);
    out += static_cast<char>(value & 0xff);
}

// A length of 200 becomes 0x80 0x00 0x00 0xC8. Only the low 31 bits of a long length are kept.
void put_length(std::string& out, std::size_t length) {
    if (length <= kShortNameValueLength) {
        out += static_cast<char>(length);
        return;
    }
    out += static_cast<char>(((length >> 24) & 0x7f) | 0x80);
    out += static_cast<char>((length >> 16) & 0xff);
    out += static_cast<char>((length >> 8) & 0xff);
    out += static_cast<char>(length & 0xff);
}

// Appends records of type carrying content, in pieces; an empty content gives one empty record
// (the end of a stream).
void put_records(std::string& out, RecordType type, unsigned id, std::string_view content) {
    // The do-while makes empty content still produce one record. Content of 70000 bytes gives
    // records of 65535 and 4465 bytes.
    do {
        std::size_t piece = std::min(content.size(), kMaxContent);
        out += static_cast<char>(kVersion);
        out += static_cast<char>(type);
        put16(out, id);
        put16(out, static_cast<unsigned>(piece));
        // The padding length and the reserved byte are both zero.
        out += '\0';  // no padding
        out += '\0';
        out.append(content.substr(0, piece));
        content.remove_prefix(piece);
    } while (!content.empty());
}

// send can take fewer bytes than asked, so the loop resends the rest. MSG_NOSIGNAL turns a closed
// peer into an EPIPE error instead of a SIGPIPE. A send that hits SO_SNDTIMEO fails with -1 and
// throws here.
void write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw std::runtime_error(std::string("send: ") + std::strerror(errno));
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Reads exactly count bytes before deadline; returns false at the end of the connection or
// when time runs out.
bool read_exactly(int fd, char* into, std::size_t count, Clock::time_point deadline) {
    // The time left is recomputed on each pass, so all partial reads share one deadline. poll
    // first, so that read is never called without data waiting.
    while (count > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        pollfd entry{fd, POLLIN, 0};
        int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        // Time running out, or a failed poll, returns false; the bytes read so far are dropped by
        // the caller.
        if (ready <= 0) return false;
        ssize_t n = ::read(fd, into, count);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        into += n;
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

// The path and its terminating NUL must fit in sun_path. SOCK_CLOEXEC keeps this connection out of
// child processes the test starts later.
int connect_unix(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) throw std::runtime_error("socket path too long");
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        int error = errno;
        ::close(fd);
        throw std::runtime_error("connect " + path + ": " + std::strerror(error));
    }
    return fd;
}

// An old socket file would make bind fail, so it is unlinked first. The socket is left inheritable
// because it becomes the responder's standard input.
int listen_unix(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) throw std::runtime_error("socket path too long");
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ::unlink(path.c_str());
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);  // inherited: no close-on-exec
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 64) != 0)
        throw std::runtime_error("cannot listen on " + path + ": " + std::strerror(errno));
    return fd;
}

// The pointers point into items, so items must outlive the result and stay unchanged. The trailing
// null ends the array for execve.
std::vector<char*> c_strings(const std::vector<std::string>& items) {
    std::vector<char*> out;
    for (const auto& s : items) out.push_back(const_cast<char*>(s.c_str()));
    out.push_back(nullptr);
    return out;
}

}  // namespace

// SO_SNDTIMEO bounds each send, so a responder that stops reading makes write_all throw rather
// than hang.
FastCgiConnection::FastCgiConnection(const std::string& path) : fd_(connect_unix(path)) {
    timeval limit{kSendTimeoutSeconds, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

FastCgiConnection::~FastCgiConnection() {
    if (fd_ >= 0) ::close(fd_);
}

void FastCgiConnection::send_request(const std::vector<std::string>& params,
                                     const std::string& body, bool keep) {
    // IDs cycle through 1 to 65535. The first request gets 1, and after 65535 the next is 65535 %
    // 65535 + 1 = 1.
    request_id_ = request_id_ % 65535 + 1;  // 0 is reserved for management records
    unsigned id = request_id_;
    std::string records;
    std::string begin;
    // The begin-request body is 8 bytes: the role in two bytes, a flags byte, then five reserved
    // bytes.
    put16(begin, kResponderRole);
    begin += static_cast<char>(keep ? kKeepConnection : 0);
    begin.append(5, '\0');
    put_records(records, kBeginRequest, id, begin);
    std::string pairs;
    // Each entry is split at its first '='. "A=b=c" gives name A and value "b=c"; an entry with no
    // '=' gets an empty value.
    for (const std::string& entry : params) {
        std::size_t equals = entry.find('=');
        std::string name = entry.substr(0, equals);
        std::string value = equals == std::string::npos ? "" : entry.substr(equals + 1);
        put_length(pairs, name.size());
        put_length(pairs, value.size());
        pairs += name;
        pairs += value;
    }
    // The records go in this order: begin, params, an empty params record that ends that stream,
    // stdin, and an empty stdin record. All of them are sent in one write.
    if (!pairs.empty()) put_records(records, kParams, id, pairs);
    put_records(records, kParams, id, "");
    if (!body.empty()) put_records(records, kStdin, id, body);
    put_records(records, kStdin, id, "");
    write_all(fd_, records);
}

FastCgiResponse FastCgiConnection::request(const std::vector<std::string>& params,
                                           const std::string& body, bool keep,
                                           std::chrono::milliseconds timeout) {
    send_request(params, body, keep);
    FastCgiResponse response;
    // One deadline covers every record of the response.
    auto deadline = Clock::now() + timeout;
    for (;;) {
        unsigned char header[kHeaderLength];
        if (!read_exactly(fd_, reinterpret_cast<char*>(header), sizeof header, deadline)) break;
        // The length is in bytes 4 and 5. The padding length in byte 6 is read along with the
        // content, then cut off by the resize.
        std::size_t length = (std::size_t{header[4]} << 8) | header[5];
        std::string content(length + header[6], '\0');
        if (!read_exactly(fd_, content.data(), content.size(), deadline)) break;
        content.resize(length);
        // Records of any other type are read and ignored.
        if (header[1] == kStdout) {
            response.out += content;
        } else if (header[1] == kStderr) {
            response.err += content;
        } else if (header[1] == kEndRequest && length >= 5) {
            auto byte = [&](int i) {
                return static_cast<unsigned>(static_cast<unsigned char>(content[i]));
            };
            response.app_status =
                static_cast<int>((byte(0) << 24) | (byte(1) << 16) | (byte(2) << 8) | byte(3));
            response.protocol_status = static_cast<int>(byte(4));
            response.complete = true;
            break;
        }
    }
    return response;
}

// With keep false, the responder is not asked to keep the connection open.
void FastCgiConnection::send_and_hang_up(const std::vector<std::string>& params,
                                         const std::string& body) {
    send_request(params, body, false);
    ::close(fd_);
    // Setting fd_ to -1 stops the destructor from closing the descriptor a second time.
    fd_ = -1;
}

namespace {

// Returns true once process pid catches or blocks SIGTERM (its signal masks in /proc), that is,
// once a stop is a clean stop rather than the default end by the signal.
bool handles_sigterm(pid_t pid) {
    // SigCgt and SigBlk are hex masks in which bit n-1 stands for signal n; SIGTERM (15) is bit
    // 14, 0x4000. A file that cannot be opened (process gone) gives false.
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    const unsigned long long bit = 1ull << (SIGTERM - 1);
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("SigCgt:", 0) == 0 || line.rfind("SigBlk:", 0) == 0) {
            // The labels are 7 characters long, and stoull skips the whitespace after them.
            if ((std::stoull(line.substr(7), nullptr, 16) & bit) != 0) return true;
        }
    }
    return false;
}

}  // namespace

FastCgiResponder::FastCgiResponder(const std::string& program, const std::vector<std::string>& args,
                                   const std::vector<std::string>& env, const std::string& cwd,
                                   const std::string& socket_path, const std::string& log_path,
                                   Launch launch, int count)
    : socket_path_(socket_path) {
    std::vector<std::string> argv = {program};
    // A responder that opens the socket itself binds it alone, so only one copy is started.
    if (launch == Launch::option) {
        argv.push_back("--fastcgi");
        argv.push_back("unix:" + socket_path);
        count = 1;
    }
    argv.insert(argv.end(), args.begin(), args.end());
    int listener = -1;
    // When inherited, the test creates the listening socket. Otherwise the old socket file is
    // removed, so the probe below cannot reach a stale socket.
    if (launch == Launch::inherited) {
        listener = listen_unix(socket_path);
    } else {
        ::unlink(socket_path.c_str());
    }
    // If the log cannot be opened, standard error goes to /dev/null.
    int log = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    // The C arrays are built before fork, from vectors that outlive every exec.
    std::vector<char*> c_argv = c_strings(argv);
    std::vector<char*> c_env = c_strings(env);
    for (int i = 0; i < count; ++i) {
        pid_t pid = ::fork();
        if (pid < 0) throw std::runtime_error("fork failed");
        if (pid == 0) {
            // In the child, standard input is the listener or /dev/null, standard output is
            // discarded and standard error goes to the log. A failed chdir exits with 126 and a
            // failed exec with 127.
            int null_fd = ::open("/dev/null", O_RDWR);
            ::dup2(listener >= 0 ? listener : null_fd, 0);
            ::dup2(null_fd, 1);
            ::dup2(log >= 0 ? log : null_fd, 2);
            if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) _exit(126);
            ::execve(c_argv[0], c_argv.data(), c_env.data());
            _exit(127);
        }
        pids_.push_back(pid);
        // A status stays -1 until its process is reaped.
        statuses_.push_back(-1);
    }
    // The parent closes its copies, so the listener stays open only in the children.
    if (listener >= 0) ::close(listener);
    if (log >= 0) ::close(log);
    // The socket is up when a connection succeeds (it may be accepted and closed unused).
    auto deadline = Clock::now() + std::chrono::seconds(10);
    for (;;) {
        try {
            // A connection that succeeds proves the socket listens; the probe is closed at once
            // when it goes out of scope.
            FastCgiConnection probe(socket_path_);
            break;
        } catch (const std::runtime_error&) {
            // The wait gives up at the deadline, or as soon as any process has ended, and stops
            // the rest first.
            if (Clock::now() > deadline || !running()) {
                stop();
                throw std::runtime_error("responder did not come up on " + socket_path_);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // A process the socket's backlog answered for may not have set up its signals yet; wait
    // until each has, so that a stop right after start is a clean one.
    for (pid_t pid : pids_) {
        while (!handles_sigterm(pid)) {
            if (Clock::now() > deadline || !running()) {
                stop();
                throw std::runtime_error("responder did not set up its signals");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
}

FastCgiResponder::~FastCgiResponder() {
    stop();
}

// A reaped process has its pid negated, so later calls skip it and never signal a reused pid. Once
// any process has ended, the result is false from then on.
bool FastCgiResponder::running() {
    bool all = true;
    for (std::size_t i = 0; i < pids_.size(); ++i) {
        if (pids_[i] <= 0) {
            all = false;
            continue;
        }
        int status = 0;
        if (::waitpid(pids_[i], &status, WNOHANG) == pids_[i]) {
            statuses_[i] = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            pids_[i] = -pids_[i];
            all = false;
        }
    }
    return all;
}

// SIGTERM goes to every process before any wait. The waits then run in turn against one shared
// deadline, and whoever is left after it gets SIGKILL and a blocking wait. A second call finds
// every pid negative and just returns the saved statuses.
std::vector<int> FastCgiResponder::stop(std::chrono::milliseconds grace) {
    for (pid_t pid : pids_)
        if (pid > 0) ::kill(pid, SIGTERM);
    auto deadline = Clock::now() + grace;
    for (std::size_t i = 0; i < pids_.size(); ++i) {
        while (pids_[i] > 0) {
            int status = 0;
            pid_t done = ::waitpid(pids_[i], &status, WNOHANG);
            if (done == pids_[i]) {
                statuses_[i] = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                pids_[i] = -pids_[i];
            } else if (Clock::now() > deadline) {
                ::kill(pids_[i], SIGKILL);
                ::waitpid(pids_[i], &status, 0);
                statuses_[i] = -1;
                pids_[i] = -pids_[i];
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
    }
    return statuses_;
}

// The VmRSS value is in kB; stol skips the leading spaces and stops at the unit. The result is -1
// when there is no such line, for example when the file cannot be opened.
long resident_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

}  // namespace testsupport
