// Running a request through weblogon as a CGI process or through a FastCGI responder.
#include "tests/support/weblogon_runner.h"

#include <filesystem>
#include <stdexcept>

namespace testsupport {

std::string mode_name(Mode mode) {
    return mode == Mode::cgi ? "Cgi" : "FastCgi";
}

// Matched by prefix with its "=" for PATH, so an entry such as PATHEXT=x becomes a request
// parameter.
bool is_process_entry(const std::string& entry) {
    return entry.starts_with("PATH=") || entry.starts_with("FAKE_") || entry.starts_with("CCLAPI_");
}

// The responder is stopped before its directory is removed, because its socket and log live there.
WeblogonRunner::~WeblogonRunner() {
    stop();
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
}

ProcessResult WeblogonRunner::run(const ProcessSetup& setup) {
    if (mode_ == Mode::cgi) return run_process(setup);
    if (setup.argv.size() != 1)
        throw std::logic_error("a FastCGI responder takes no command-line arguments");
    std::vector<std::string> process_env;
    std::vector<std::string> params;
    for (const std::string& entry : setup.env)
        (is_process_entry(entry) ? process_env : params).push_back(entry);
    // Joined by newlines, so the same process entries in another order also count as a different
    // responder and restart it.
    std::string key = setup.argv[0] + '\n' + setup.cwd;
    for (const std::string& entry : process_env) key += '\n' + entry;
    std::string socket;
    {
        // Held only to reuse or start the responder; the request itself runs unlocked, so threads
        // can share one responder.
        std::lock_guard lock(mutex_);
        if (!responder_ || key != key_) {
            stop_locked();
            if (dir_.empty()) dir_ = make_temp_dir("fcgi");
            responder_ = std::make_unique<FastCgiResponder>(
                setup.argv[0], std::vector<std::string>{}, process_env, setup.cwd, dir_ + "/socket",
                dir_ + "/log", Launch::inherited, count_);
            key_ = key;
        }
        // Copied under the lock, so the request never reads responder_ after the lock is released.
        socket = responder_->socket_path();
    }
    FastCgiConnection connection(socket);
    FastCgiResponse response = connection.request(params, setup.input);
    ProcessResult result;
    // A cut-off response reports -1 and timed_out, as a CGI process killed on timeout would.
    result.exit_status = response.complete ? response.app_status : -1;
    result.timed_out = !response.complete;
    result.out = response.out;
    result.err = response.err;
    return result;
}

bool WeblogonRunner::stop() {
    std::lock_guard lock(mutex_);
    return stop_locked();
}

// The caller holds mutex_. The responder is dropped even when a process exited non-zero, which
// only makes the result false.
bool WeblogonRunner::stop_locked() {
    if (!responder_) return true;
    bool clean = true;
    for (int status : responder_->stop()) clean = clean && status == 0;
    responder_.reset();
    return clean;
}

}  // namespace testsupport
