// weblogon: a CGI program that logs a user on to a transaction server. The web server starts it
// once per submission of the logon form; by hand it runs with "debug" (a built-in logon request)
// or with the name of a replay file. On POSIX systems it also runs as a FastCGI responder that
// answers request after request (driver/fastcgi.h).
#include <cstdio>

#include "common/environment.h"
#include "common/output.h"
#include "common/platform.h"
#include "driver/fastcgi.h"
#include "driver/request.h"

int main(int argc, char** argv) {
    weblogon::platform::keep_running_when_output_closes();
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    weblogon::StreamOutput out(stdout);
    weblogon::Invocation invocation;
    invocation.args.assign(argv + (argc > 0 ? 1 : 0), argv + argc);
    invocation.env = weblogon::read_environment();
    if (auto status = weblogon::serve_fastcgi_if_responder(invocation.args, invocation.env))
        return *status;
    return weblogon::run_request(invocation, out);
}
