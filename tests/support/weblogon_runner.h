// One table of process-level cases, two ways of running each: weblogon as a CGI program (a
// process per request) or as a FastCGI responder (requests to one long-running process).
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "tests/support/fastcgi_client.h"
#include "tests/support/process.h"

namespace testsupport {

enum class Mode { cgi, fastcgi };

// "Cgi" or "FastCgi", for parameterised test names.
std::string mode_name(Mode mode);

// Returns true for the environment entries that belong to the responder process rather than to
// a request: PATH and the fake and stand-in client libraries' settings (FAKE_*, CCLAPI_*), which
// the client library reads from its process.
bool is_process_entry(const std::string& entry);

class WeblogonRunner {
  public:
    explicit WeblogonRunner(Mode mode) : mode_(mode) {}
    ~WeblogonRunner();

    Mode mode() const { return mode_; }

    // Runs one request. CGI: the program (setup.argv[0], with its arguments) as a process with
    // setup.env as its whole environment and setup.input as its standard input. FastCGI: the
    // process entries of setup.env make the responder's environment and the other entries the
    // request's parameters, setup.input its body; a responder is started in setup.cwd (or
    // restarted when program, directory or process entries differ from the running one's). A
    // responder takes no command line: arguments throw std::logic_error. The result's exit
    // status is the request's application status; timed_out means no whole response came.
    // Several threads may run requests at once when they need the same responder.
    ProcessResult run(const ProcessSetup& setup);

    // The number of responder processes sharing the socket from the next start on (default 1).
    void set_responder_count(int count) { count_ = count; }

    // Stops the responder, if one runs; returns true when none ran or each process left with
    // status 0 after SIGTERM.
    bool stop();

    // The running responder, or null.
    FastCgiResponder* responder() { return responder_.get(); }

  private:
    bool stop_locked();
    Mode mode_;
    int count_ = 1;
    std::mutex mutex_;  // guards the responder's start and stop
    std::string key_;   // program, directory and process entries of the running responder
    std::string dir_;   // the responder's socket and log
    std::unique_ptr<FastCgiResponder> responder_;
};

}  // namespace testsupport
