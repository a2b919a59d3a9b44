// Child processes for tests, with fork and exec, pipes and poll.
#include "tests/support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

// environment_with reads the test's own environment through this.
extern char** environ;

namespace testsupport {

namespace {

using Clock = std::chrono::steady_clock;

// The pointers stay valid only while items lives unchanged; the null entry ends the array for
// execve.
std::vector<char*> c_strings(const std::vector<std::string>& items) {
    std::vector<char*> out;
    for (const auto& s : items) out.push_back(const_cast<char*>(s.c_str()));
    out.push_back(nullptr);
    return out;
}

// What the child needs, built before fork: a child of a threaded test may not allocate.
struct ExecArgs {
    // argv and envp point into setup's strings, so setup must stay alive until the exec.
    explicit ExecArgs(const ProcessSetup& setup)
        : cwd(setup.cwd), argv(c_strings(setup.argv)), envp(c_strings(setup.env)) {}
    std::string cwd;
    std::vector<char*> argv;
    std::vector<char*> envp;
};

// In the child: set up the working directory and exec; never returns.
[[noreturn]] void exec_child(const ExecArgs& args) {
    // _exit rather than exit, so the child never runs the parent's exit handlers or flushes its
    // copied stdio buffers.
    if (!args.cwd.empty() && ::chdir(args.cwd.c_str()) != 0) _exit(126);
    ::execve(args.argv[0], args.argv.data(), args.envp.data());
    _exit(127);
}

// A normal exit gives its exit code. Anything else gives -1, and the signal is stored only when
// one ended the process and signal_out is not null.
int decode_status(int status, int* signal_out) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (signal_out && WIFSIGNALED(status)) *signal_out = WTERMSIG(status);
    return -1;
}

}  // namespace

ProcessResult run_process(const ProcessSetup& setup) {
    int in[2], out[2], err[2];
    // The pipes are close-on-exec. dup2 clears that flag on descriptors 0 to 2, so only those
    // survive the exec and the child sees end of file properly.
    if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC))
        throw std::runtime_error("pipe failed");
    ExecArgs args(setup);
    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        exec_child(args);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    ::signal(SIGPIPE, SIG_IGN);

    ProcessResult result;
    std::size_t written = 0;
    int in_fd = in[1];
    // Empty input is closed at once, so the child reads end of file. Otherwise the pipe is made
    // non-blocking, so a full pipe cannot stall the loop.
    if (setup.input.empty()) {
        ::close(in_fd);
        in_fd = -1;
    } else {
        ::fcntl(in_fd, F_SETFL, O_NONBLOCK);
    }
    int out_fd = out[0], err_fd = err[0];
    auto deadline = Clock::now() + setup.timeout;
    // The loop ends once both output pipes reach end of file, while input is fed as the pipe
    // accepts it. Closed descriptors are -1, and poll ignores those entries.
    while (out_fd >= 0 || err_fd >= 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // On timeout the child is killed and output read so far is kept; the waitpid below reaps
        // it.
        if (left.count() <= 0) {
            result.timed_out = true;
            ::kill(pid, SIGKILL);
            break;
        }
        pollfd fds[3] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}, {in_fd, POLLOUT, 0}};
        if (::poll(fds, 3, static_cast<int>(left.count())) < 0 && errno != EINTR) {
            ::kill(pid, SIGKILL);  // the child cannot be watched any more: do not wait for it
            break;
        }
        char buf[65536];
        for (int i = 0; i < 2; ++i) {
            int& fd = i == 0 ? out_fd : err_fd;
            // POLLHUP and POLLERR are read too, so that read returns 0 and the pipe gets closed.
            if (fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n > 0) {
                (i == 0 ? result.out : result.err).append(buf, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                ::close(fd);
                fd = -1;
            }
        }
        if (in_fd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t n = ::write(in_fd, setup.input.data() + written, setup.input.size() - written);
            if (n > 0) written += static_cast<std::size_t>(n);
            // A hard write error, such as EPIPE from a child that closed its input, counts all
            // input as written, so the pipe is closed and reading goes on.
            if (n < 0 && errno != EAGAIN && errno != EINTR) written = setup.input.size();
            if (written == setup.input.size()) {
                ::close(in_fd);
                in_fd = -1;
            }
        }
    }
    // A break can leave descriptors open; they are closed here.
    for (int fd : {in_fd, out_fd, err_fd})
        if (fd >= 0) ::close(fd);
    int status = 0;
    // waitpid is retried when a signal interrupts it.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.exit_status = decode_status(status, &result.signal);
    return result;
}

// Standard output and standard error are both appended to one log, and standard input reads from
// /dev/null.
BackgroundProcess::BackgroundProcess(const ProcessSetup& setup, const std::string& log_path) {
    int log = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (log < 0) throw std::runtime_error("cannot open " + log_path);
    int null_in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ExecArgs args(setup);
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        ::dup2(null_in, 0);
        ::dup2(log, 1);
        ::dup2(log, 2);
        exec_child(args);
    }
    ::close(log);
    ::close(null_in);
}

BackgroundProcess::~BackgroundProcess() {
    stop(SIGKILL, std::chrono::milliseconds(2000));
}

// A reaped child sets pid_ to -1, so later calls return false and stop returns the saved status_.
bool BackgroundProcess::running() {
    if (pid_ < 0) return false;
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
        status_ = decode_status(status, nullptr);
        pid_ = -1;
        return false;
    }
    return true;
}

// The process gets sig and is polled every 10 ms for up to grace; if it is still running after
// that, it gets SIGKILL and a blocking wait.
int BackgroundProcess::stop(int sig, std::chrono::milliseconds grace) {
    if (!running()) return status_;
    ::kill(pid_, sig);
    auto deadline = Clock::now() + grace;
    while (running() && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (pid_ >= 0) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        status_ = decode_status(status, nullptr);
        pid_ = -1;
    }
    return status_;
}

// Each override first removes every entry with the same name; matching on "NAME=" keeps PATH from
// matching PATHX. An override with '=' is then added, and one without '=' only removes: {"HOME"}
// drops HOME.
std::vector<std::string> environment_with(const std::vector<std::string>& overrides) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    for (const auto& o : overrides) {
        std::string name = o.substr(0, o.find('='));
        std::erase_if(env, [&](const std::string& e) {
            return e.compare(0, name.size() + 1, name + "=") == 0;
        });
        if (o.find('=') != std::string::npos) env.push_back(o);
    }
    return env;
}

std::string make_temp_dir(const std::string& tag) {
    // Always under /tmp, whatever TMPDIR says: the status directory the tests name must stay
    // within the 64 characters that the program accepts.
    std::string pattern = "/tmp/weblogon-" + tag + "-XXXXXX";
    // mkdtemp overwrites the XXXXXX in place, so it needs a writable buffer ending in NUL.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (::mkdtemp(buf.data()) == nullptr) throw std::runtime_error("mkdtemp failed: " + pattern);
    return buf.data();
}

// Binary mode returns the bytes unchanged; a file that cannot be opened throws.
std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) throw std::runtime_error("cannot open " + path);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// An existing file is truncated; a failed open or write throws.
void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    if (!f || !f.write(bytes.data(), static_cast<std::streamsize>(bytes.size())))
        throw std::runtime_error("cannot write " + path);
}

}  // namespace testsupport
