// Running a program as a child process for a test: its arguments, its whole environment, its
// standard input and working directory are the test's; its standard output and error, exit
// status and whether it had to be killed come back. Every wait is bounded by a timeout.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace testsupport {

struct ProcessSetup {
    std::vector<std::string> argv;  // argv[0] is the program's path
    std::vector<std::string> env;   // "NAME=value" entries: the child's whole environment
    std::string input;              // written to the child's standard input, which then closes
    std::string cwd;                // working directory; empty for the test's own
    std::chrono::milliseconds timeout{20000};
};

struct ProcessResult {
    int exit_status = -1;  // the exit status, or -1 when the child was killed by a signal
    int signal = 0;        // the signal that ended the child, or 0
    bool timed_out = false;
    std::string out;  // everything written to standard output
    std::string err;  // everything written to standard error
};

// Runs setup to its end (killing it when the timeout passes) and returns what it did.
// Throws std::runtime_error when the child cannot be started.
ProcessResult run_process(const ProcessSetup& setup);

// A child left running in the background (a server), stopped with SIGTERM and then SIGKILL.
class BackgroundProcess {
  public:
    // Starts setup; its standard output and error go to log_path (appended). Throws
    // std::runtime_error when the child cannot be started.
    BackgroundProcess(const ProcessSetup& setup, const std::string& log_path);
    ~BackgroundProcess();
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;

    pid_t pid() const { return pid_; }
    // Returns true while the child has not exited.
    bool running();
    // Sends sig (SIGTERM by default), waits up to grace for the exit, then kills. Returns the
    // exit status, or -1 when the child ended by a signal.
    int stop(int sig = 15, std::chrono::milliseconds grace = std::chrono::milliseconds(5000));

  private:
    pid_t pid_ = -1;
    int status_ = -1;
};

// The current environment with each "NAME=value" of overrides replacing or adding that name and
// each "NAME" without "=" removing it.
std::vector<std::string> environment_with(const std::vector<std::string>& overrides);

// Makes a fresh, empty directory under /tmp and returns its path (short enough to be named as
// a status directory).
std::string make_temp_dir(const std::string& tag);

// Reads a whole file; throws std::runtime_error when it cannot be opened.
std::string read_file(const std::string& path);
// Writes a whole file, replacing it; throws std::runtime_error on failure.
void write_file(const std::string& path, const std::string& bytes);

}  // namespace testsupport
