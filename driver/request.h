// One request from start to finish: the CGI header, the input from one of three sources, the
// capture hook, decoding, the logon transaction and the rendered page. Everything the request
// needs comes in through Invocation, so a whole request can run inside a test.
#pragma once

#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/environment.h"
#include "common/log.h"
#include "common/output.h"
#include "gateway/eci.h"
#include "gateway/logon.h"
#include "page/template_cache.h"
#include "vars/var_table.h"

namespace weblogon {

// A request's working storage: its variable table, logon buffers and input. A CGI process makes
// it for its one request; a responder keeps it and empties it for each request, so that the C
// library is not asked for the same 70 KB again on every request.
struct RequestStorage {
    std::unique_ptr<VariableTable> table;
    LogonBuffers buffers;
    std::string input;

    // Empties the storage for a new request, as if it were made anew; the table is made on first
    // use. Throws std::bad_alloc when there is no storage.
    void renew();
};

// What a persistent responder (FastCGI) keeps from one request to the next: the logon's state
// (the numbering of status file names, the locale set for the calls), the client library's entry,
// loaded once for each CICSCLIENTLIB value (unset is a value of its own), and the templates, parsed
// (checked against their files on every request), and the storage requests work in. A library
// that could not be loaded is tried again by the next request. Nothing of a request's input or
// page outlives the request: the storage is emptied before the next one begins.
struct ResponderState {
    LogonState logon;
    std::map<std::optional<std::string>, EciEntry> client_entries;
    TemplateCache templates;
    RequestStorage storage;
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
