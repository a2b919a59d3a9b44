// The sequence of one request, and the one place where a fatal condition becomes an error page.
#include "driver/request.h"

#include <array>
#include <cstdio>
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

// The template that shows each outcome of the logon.
struct OutcomePage {
    LogonOutcome outcome;
    const char* template_name;
};
constexpr std::array kOutcomePages = {
    OutcomePage{LogonOutcome::accepted, "credinqy.htm"},
    OutcomePage{LogonOutcome::refused, "logon.htm"},
    OutcomePage{LogonOutcome::call_failed, "logon.htm"},
};

const char* template_for(LogonOutcome outcome) {
    for (const OutcomePage& page : kOutcomePages) {
        if (page.outcome == outcome) return page.template_name;
    }
    return kOutcomePages.back().template_name;  // every outcome has its row; never reached
}

// Fills input from the source the command line selects: none, the web server; "debug", the
// built-in request; anything else, a replay file of that name. Under a web server
// (GATEWAY_INTERFACE set) the arguments are ignored: some servers turn a query string without
// "=" into arguments, and the operator's modes must not be reachable from the web.
void obtain_input(const Invocation& invocation, std::string& input) {
    if (invocation.args.empty() || invocation.env.gateway_interface) {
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
    if (invocation.responder == nullptr)
        return invocation.load_client(invocation.env, *invocation.log);
    auto& entries = invocation.responder->client_entries;
    auto found = entries.find(invocation.env.cicsclientlib);
    if (found != entries.end()) return found->second;
    EciEntry entry = invocation.load_client(invocation.env, *invocation.log);
    if (entry != nullptr) entries.emplace(invocation.env.cicsclientlib, entry);
    return entry;
}

// The request after the header: may throw Fatal or std::bad_alloc.
void serve(const Invocation& invocation, Output& out) {
    ResponderState* responder = invocation.responder;
    RequestStorage one_request_storage;
    RequestStorage& storage = responder ? responder->storage : one_request_storage;
    storage.renew();
    VariableTable& table = *storage.table;
    LogonBuffers& buffers = storage.buffers;
    std::string& input = storage.input;

    obtain_input(invocation, input);
    std::string capture_name = take_capture_field(input);
    write_capture_file(capture_name, input, invocation.env, *invocation.log);
    decode_input(input, table);
    LogonState one_request;
    LogonOutcome outcome = verify_logon(buffers, responder ? responder->logon : one_request, table,
                                        invocation.env, client_entry(invocation), *invocation.log);
    try {
        if (responder) {
            responder->templates.render(table, template_for(outcome), out);
        } else {
            render(table, template_for(outcome), out);
        }
    } catch (const Fatal&) {
        // A session whose page cannot be shown is not handed out: nobody could learn its status
        // file's name, and the file would only hold the credentials for nothing.
        if (!buffers.status_file.empty()) std::remove(buffers.status_file.c_str());
        throw;
    }
}

}  // namespace

void RequestStorage::renew() {
    if (table) {
        table->clear();
    } else {
        table = std::make_unique<VariableTable>();
    }
    buffers = LogonBuffers{};
    input.clear();
    input.reserve(kMaxInputLength + 1);
}

int run_request(const Invocation& invocation, Output& out) {
    out.write(kCgiHeader);
    out.flush();
    try {
        serve(invocation, out);
        return kExitOk;
    } catch (const Fatal& fatal) {
        if (fatal.what == Failure::template_not_opened) {
            invocation.log->line("template " + log_quoted(fatal.detail) +
                                 " cannot be opened, every page of its kind fails: " + fatal.cause);
        }
        return write_error_page(out, fatal);
    } catch (const std::bad_alloc&) {
        return write_error_page(out, Fatal{Failure::no_storage, {}, {}});
    }
}

}  // namespace weblogon
