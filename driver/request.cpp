// The sequence of one request, and the one place where a fatal condition becomes an error page.
#include "driver/request.h"

#include <cstring>
#include <memory>
#include <new>

#include "common/fatal.h"
#include "common/limits.h"
#include "driver/page_frame.h"
#include "gateway/logon.h"
#include "input/capture.h"
#include "input/cgi_input.h"
#include "input/form_decode.h"
#include "input/offline_input.h"
#include "page/render.h"
#include "vars/var_table.h"

namespace weblogon {

namespace {

constexpr std::string_view kStorageError = "<h1>Error allocating storage</h1>";

// Fills input from the source the command line selects: none, the web server; "debug", the
// built-in request; anything else, a replay file of that name.
void obtain_input(const Invocation& invocation, std::string& input) {
    if (invocation.args.empty()) {
        read_cgi_input(invocation.env, invocation.body, input);
    } else if (invocation.args.front() == "debug") {
        builtin_input(input);
    } else {
        replay_input(invocation.args.front(), input);
    }
}

// Returns the client library's entry: loaded now for a CGI process; for a responder, the one
// loaded by an earlier request under the same CICSCLIENTLIB, else loaded now and kept if found.
EciEntry client_entry(const Invocation& invocation) {
    if (invocation.responder == nullptr) return invocation.load_client(invocation.env);
    auto& entries = invocation.responder->client_entries;
    auto found = entries.find(invocation.env.cicsclientlib);
    if (found != entries.end()) return found->second;
    EciEntry entry = invocation.load_client(invocation.env);
    if (entry != nullptr) entries.emplace(invocation.env.cicsclientlib, entry);
    return entry;
}

// The request after the header: may throw Fatal or std::bad_alloc.
void serve(const Invocation& invocation, Output& out) {
    auto table = std::make_unique<VariableTable>();
    auto buffers = std::make_unique<LogonBuffers>();
    std::memcpy(buffers->eci_userid.data(), kEciUserId, kEciCredentialLength);
    std::memcpy(buffers->eci_password.data(), kEciPassword, kEciCredentialLength);
    std::string input;
    input.reserve(kMaxInputLength + 1);

    obtain_input(invocation, input);
    std::string capture_name = take_capture_field(input);
    write_capture_file(capture_name, input, invocation.env);
    decode_input(input, *table);
    ResponderState* responder = invocation.responder;
    if (responder) buffers->status_file_names = responder->status_file_names;
    const char* template_name =
        verify_logon(*buffers, *table, invocation.env, client_entry(invocation));
    if (responder) responder->status_file_names = buffers->status_file_names;
    render(*table, template_name, out);
}

}  // namespace

int run_request(const Invocation& invocation, Output& out) {
    out.write(kCgiHeader);
    out.flush();
    try {
        serve(invocation, out);
        return kExitOk;
    } catch (const Fatal& fatal) {
        write_error_page(out, fatal.message);
        return fatal.exit_status;
    } catch (const std::bad_alloc&) {
        write_error_page(out, kStorageError);
        return kExitRequestError;
    }
}

}  // namespace weblogon
