// A FastCGI client for tests: speaks the record protocol (responder role) over a unix socket to
// a program under test, and starts and stops such programs as FastCGI responders. Every wait is
// bounded by a timeout.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace testsupport {

struct FastCgiResponse {
    bool complete = false;  // the end-of-request record arrived
    int app_status = -1;    // its application status
    int protocol_status = -1;
    std::string out;  // the standard output stream: the response
    std::string err;  // the standard error stream
};

// One connection to a responder's socket.
class FastCgiConnection {
  public:
    // Connects to the unix socket at path; throws std::runtime_error when it cannot.
    explicit FastCgiConnection(const std::string& path);
    ~FastCgiConnection();
    FastCgiConnection(const FastCgiConnection&) = delete;
    FastCgiConnection& operator=(const FastCgiConnection&) = delete;

    // Sends one request (params as "NAME=value" entries, body as its standard input, in records
    // of at most 65,535 bytes) and reads its response until the end-of-request record, the end
    // of the connection or timeout. A send that waits 20 s (a responder that answers before
    // reading the whole body, and is not read) throws std::runtime_error. keep asks the responder
    // to keep the connection open after.
    FastCgiResponse request(const std::vector<std::string>& params, const std::string& body,
                            bool keep = false,
                            std::chrono::milliseconds timeout = std::chrono::milliseconds(20000));
    // Sends a request's records without reading anything back, then closes the connection.
    void send_and_hang_up(const std::vector<std::string>& params, const std::string& body);

  private:
    void send_request(const std::vector<std::string>& params, const std::string& body, bool keep);
    int fd_ = -1;
    unsigned request_id_ = 0;
};

// How a responder gets its socket.
enum class Launch {
    inherited,  // a listening socket as standard input, as a process manager starts it
    option,     // "--fastcgi unix:PATH": it opens the socket itself
};

// One or more responder processes on one unix socket (several only when inherited).
class FastCgiResponder {
  public:
    // Starts count copies of program (with args after it) in cwd with env as their whole
    // environment, serving on a socket at socket_path, their standard error appended to
    // log_path; waits until the socket accepts connections. Throws std::runtime_error when a
    // process cannot be started or the socket does not come up within the timeout.
    FastCgiResponder(const std::string& program, const std::vector<std::string>& args,
                     const std::vector<std::string>& env, const std::string& cwd,
                     const std::string& socket_path, const std::string& log_path,
                     Launch launch = Launch::inherited, int count = 1);
    ~FastCgiResponder();
    FastCgiResponder(const FastCgiResponder&) = delete;
    FastCgiResponder& operator=(const FastCgiResponder&) = delete;

    // One request on a fresh connection.
    FastCgiResponse request(const std::vector<std::string>& params, const std::string& body) {
        FastCgiConnection connection(socket_path_);
        return connection.request(params, body);
    }
    const std::string& socket_path() const { return socket_path_; }
    const std::vector<pid_t>& pids() const { return pids_; }
    // Returns true while every process runs.
    bool running();
    // Sends SIGTERM to every process, waits up to grace for them, then kills those left.
    // Returns the exit statuses (-1 for a process ended by a signal or killed).
    std::vector<int> stop(std::chrono::milliseconds grace = std::chrono::milliseconds(5000));

  private:
    std::string socket_path_;
    std::vector<pid_t> pids_;
    std::vector<int> statuses_;
};

// The resident set size of process pid in KiB, from /proc; -1 when it cannot be read.
long resident_kib(pid_t pid);

}  // namespace testsupport
