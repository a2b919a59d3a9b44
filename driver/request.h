// One request from start to finish: the CGI header, the input from one of three sources, the
// capture hook, decoding, the logon transaction and the rendered page. Everything the request
// needs comes in through Invocation, so a whole request can run inside a test.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "common/environment.h"
#include "common/output.h"
#include "gateway/eci.h"

namespace weblogon {

struct Invocation {
    std::vector<std::string> args;  // the command-line arguments after the program's name
    Environment env;
    std::FILE* body = stdin;  // the POST body (read as text)
    EciLoader load_client = load_client_entry;
};

// Runs the request and writes its response to out, the CGI header first. Returns the exit
// status: 0 after a rendered template; 1, after an error page, when storage or the CGI
// environment fails; 100, after an error page, when the template cannot be opened.
int run_request(const Invocation& invocation, Output& out);

}  // namespace weblogon
