// One request from start to finish: the CGI header, the input from one of three sources, the
// capture hook, decoding, the logon transaction and the rendered page. Everything the request
// needs comes in through Invocation, so a whole request can run inside a test.
#pragma once

#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/environment.h"
#include "common/log.h"
#include "common/output.h"
#include "gateway/eci.h"
#include "gateway/logon.h"
#include "page/template_cache.h"

namespace weblogon {

// What a persistent responder (FastCGI) keeps from one request to the next: the logon's state
// (the numbering of status file names, the locale set for the calls), the client library's entry,
// loaded once for each CICSCLIENTLIB value (unset is a value of its own), and the templates, parsed
// (checked against their files on every request). A library that could not be loaded is tried again
// by the next request. Nothing of a request's input or page lives here.
struct ResponderState {
    LogonState logon;
    std::map<std::optional<std::string>, EciEntry> client_entries;
    TemplateCache templates;
};

struct Invocation {
    std::vector<std::string> args;  // the command-line arguments after the program's name
    Environment env;
    std::FILE* body = stdin;  // the POST body (read as text)
    EciLoader load_client = load_client_entry;
    Log* log = &standard_error_log();     // the operator's lines
    ResponderState* responder = nullptr;  // null for a CGI process, which serves one request
};

// Runs the request and writes its response to out, the CGI header first, and the operator's lines
// to invocation.log. Returns the exit status: 0 after a rendered template; 1, after an error
// page, when storage or the CGI environment fails; 100, after an error page, when the template
// cannot be opened (which is logged).
int run_request(const Invocation& invocation, Output& out);

}  // namespace weblogon
