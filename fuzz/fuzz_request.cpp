// Fuzz target: one whole request in process, as the web server starts it, with a client library
// that answers as the input says. Every input is a request of one persistent responder, as in
// FastCGI mode: what a responder keeps from one request to the next (the status files' name
// counter, the loaded client library) is carried from input to input. The input's parts are:
// control bytes (method, content length, the call's return code and abend, a missing template), the
// query string or body, the template text (its "<", ">" and quotes blanked out) and the commarea
// the server program writes back. Properties: the response is the CGI header and then either a
// whole error page or the rendered template; no request value reaches the page unescaped; the
// template shown follows the server's answer; an accepted logon leaves exactly one 48-byte status
// file and nothing else leaves any.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "common/fatal.h"
#include "common/limits.h"
#include "driver/page_frame.h"
#include "driver/request.h"
#include "eci/eci_parms.h"
#include "fuzz/fuzz_support.h"

namespace {

using fuzzing::require;

constexpr std::string_view kPageSpecials = "<>\"'";
constexpr std::string_view kProgramMarkup[] = {"<hr>", "<p>"};
constexpr std::string_view kLogonTail = "\nLOGON &ERRMSG;&ECIERRHR;&ECIERRMSG;&ECIERRNL;\n";
constexpr std::string_view kCredentialsTail = "\nCRED [&CICSSTATUSFILE;]\n";
constexpr std::string_view kAccepted = "00000";
constexpr std::size_t kResultOffset = 2;

constexpr std::array<short, 8> kReturnCodes = {0, -3, -7, -9, -22, -6, -31, 1};
constexpr std::array<const char*, 3> kAbendCodes = {"AEY7", "", "ABCD"};
constexpr std::array<const char*, 5> kMethods = {"GET", "POST", nullptr, "PUT", "post"};

// What the client library answers for the current input, and what it saw.
struct Answer {
    short code = 0;
    const char* abend = "";
    std::string_view reply;
    bool called = false;
    bool accepted = false;
};
Answer* current_answer = nullptr;

short fake_entry(void* block) {
    auto* parms = static_cast<EciParms*>(block);
    Answer& a = *current_answer;
    a.called = true;
    std::size_t written = std::min<std::size_t>(a.reply.size(), parms->eci_commarea_length);
    if (written > 0) std::memcpy(parms->eci_commarea, a.reply.data(), written);
    std::string_view abend(a.abend);
    std::fill(std::begin(parms->eci_abend_code), std::end(parms->eci_abend_code), '\0');
    std::copy(abend.begin(), abend.end(), parms->eci_abend_code);
    parms->eci_sys_return_code = 7;
    a.accepted =
        a.code == 0 && std::string_view(static_cast<char*>(parms->eci_commarea) + kResultOffset,
                                        kAccepted.size()) == kAccepted;
    return a.code;
}

EciExternalCall load_fake(const weblogon::Environment&, weblogon::Log&) {
    return fake_entry;
}

// The program opens its templates in its working directory, so that is the sandbox's work/.
struct Sandbox {
    std::string root = fuzzing::make_sandbox("fuzz-request", {"work", "status", "capture"});
    std::string work = root + "/work", status = root + "/status", capture = root + "/capture";
    Sandbox() {
        if (chdir(work.c_str()) != 0) fuzzing::property_failed("cannot enter the sandbox");
    }
};

const Sandbox& sandbox() {
    static const Sandbox box;
    return box;
}

// The responder whose requests the inputs are.
weblogon::ResponderState& responder() {
    static weblogon::ResponderState state;
    return state;
}

void write_file(const std::string& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

std::string without_markup(std::string text) {
    for (std::string_view cut : kProgramMarkup) text = fuzzing::erase_all(std::move(text), cut);
    return text;
}

bool ends_with(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Sandbox& box = sandbox();
    auto parts = fuzzing::split_parts(data, size, 4);
    std::string control(parts[0]);
    control.resize(std::max<std::size_t>(control.size(), 5), '\0');
    auto pick = [&](std::size_t i, std::size_t n) {
        return static_cast<unsigned char>(control[i]) % n;
    };
    std::string_view input = parts[1];
    std::string template_text(parts[2]);
    fuzzing::blank_out(template_text, kPageSpecials);

    Answer answer{kReturnCodes[pick(1, kReturnCodes.size())],
                  kAbendCodes[pick(2, kAbendCodes.size())], parts[3]};
    current_answer = &answer;

    weblogon::Invocation invocation;
    invocation.load_client = load_fake;
    invocation.responder = &responder();
    const char* method = kMethods[pick(0, kMethods.size())];
    if (method) invocation.env.request_method = method;
    invocation.env.query_string = std::string(input);
    switch (pick(3, 4)) {
        case 0:
            invocation.env.content_length = std::to_string(input.size());
            break;
        case 1:
            invocation.env.content_length = std::to_string(input.size() + 10);
            break;
        case 2:
            break;
        default:
            invocation.env.content_length = "-1";
            break;
    }
    invocation.env.tmp = box.status;
    invocation.env.inputdebugdir = box.capture;

    write_file(box.work + "/credinqy.htm", template_text + std::string(kCredentialsTail));
    std::string logon_path = box.work + "/logon.htm";
    if (pick(4, 8) == 0) {
        unlink(logon_path.c_str());
    } else {
        write_file(logon_path, template_text + std::string(kLogonTail));
    }

    std::string body_text(input);
    std::FILE* body = body_text.empty() ? std::fopen("/dev/null", "r")
                                        : fmemopen(body_text.data(), body_text.size(), "r");
    if (body == nullptr) fuzzing::property_failed("cannot open the body");
    invocation.body = body;
    weblogon::StringOutput out;
    int status = weblogon::run_request(invocation, out);
    std::fclose(body);

    std::vector<fuzzing::FileEntry> status_files = fuzzing::take_files(box.status);
    fuzzing::take_files(box.capture);

    const std::string& response = out.text();
    require(response.compare(0, weblogon::kCgiHeader.size(), weblogon::kCgiHeader) == 0,
            "the response starts with the CGI header");
    std::string_view page = std::string_view(response).substr(weblogon::kCgiHeader.size());
    require(status == weblogon::kExitOk || status == weblogon::kExitRequestError ||
                status == weblogon::kExitMissingTemplate,
            "the exit status is 0, 1 or 100");
    if (status != weblogon::kExitOk) {
        require(page.substr(0, weblogon::kPageOpen.size()) == weblogon::kPageOpen &&
                    ends_with(page, weblogon::kPageClose),
                "an error page is whole");
        require(status_files.empty() || answer.accepted,
                "only an accepted logon makes a status file");
        return 0;
    }
    require(without_markup(std::string(page)).find_first_of(kPageSpecials) == std::string::npos,
            "no request value reaches the page unescaped");
    require(answer.called, "a rendered page follows a call of the server program");
    if (answer.accepted) {
        std::size_t tail = page.rfind("\nCRED [");
        require(tail != std::string_view::npos && ends_with(page, "]\n"),
                "an accepted logon shows the credentials page, whole");
        bool named = page.size() - tail > std::string_view("\nCRED []\n").size();
        require(named
                    ? status_files.size() == 1 &&
                          status_files[0].size == static_cast<off_t>(weblogon::kStatusHeaderLength)
                    : status_files.empty(),
                "an accepted logon leaves one 48-byte status file, or none and says so");
    } else {
        std::size_t tail = page.rfind("\nLOGON ");
        require(tail != std::string_view::npos && page.find('\n', tail + 1) == page.size() - 1,
                "a refused logon shows the logon page, whole");
        require(status_files.empty(), "only an accepted logon makes a status file");
    }
    return 0;
}
