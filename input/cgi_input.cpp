// Reading the request input the Common Gateway Interface way.
#include "input/cgi_input.h"

#include <algorithm>

#include "common/fatal.h"
#include "common/limits.h"
#include "common/text.h"

namespace weblogon {

namespace {

// Beyond this, the rest of an oversized body is left unread.
constexpr std::size_t kMaxDiscardedBody = std::size_t{1} << 20;
// The dropped part of a body is read in blocks of this size.
constexpr std::size_t kDiscardBlock = 4096;

bool is_c_space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Reads up to count bytes from stream into input, looping on short reads until the count is
// reached or the stream ends.
void read_body(std::FILE* stream, std::size_t count, std::string& input) {
    input.resize(count);
    std::size_t got = 0;
    while (got < count) {
        std::size_t n = std::fread(input.data() + got, 1, count - got, stream);
        if (n == 0) break;
        got += n;
    }
    input.resize(got);
}

// Reads and drops up to count more bytes of the body, at most kMaxDiscardedBody: a web server may
// not read the response of a program that leaves part of a declared body unread.
void discard_body(std::FILE* stream, std::size_t count) {
    char sink[kDiscardBlock];
    count = std::min(count, kMaxDiscardedBody);
    while (count > 0) {
        std::size_t n = std::fread(sink, 1, std::min(count, sizeof sink), stream);
        if (n == 0) break;
        count -= n;
    }
}

// The declared length of the body, or 0 when there is none.
std::size_t declared_body(const Environment& env) {
    if (!env.content_length) return 0;
    std::int32_t length = parse_content_length(*env.content_length);
    return length > 0 ? static_cast<std::size_t>(length) : 0;
}

}  // namespace

std::int32_t parse_content_length(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && is_c_space(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    std::uint32_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        value = value * 10u + static_cast<std::uint32_t>(text[i] - '0');
    if (negative) value = 0u - value;
    return static_cast<std::int32_t>(value);
}

void read_cgi_input(const Environment& env, std::FILE* body, std::string& input) {
    input.clear();
    if (!env.request_method) throw Fatal{Failure::method_not_set, {}, {}};
    const std::string& method = *env.request_method;
    if (method == "GET") {
        if (env.query_string) input = env.query_string->substr(0, kMaxInputLength);
        cut_at_nul(input);
        return;
    }
    if (method != "POST") {
        discard_body(body, declared_body(env));
        throw Fatal{Failure::method_not_allowed, method, {}};
    }
    if (!env.content_length) throw Fatal{Failure::content_length_not_set, {}, {}};
    std::int32_t length = parse_content_length(*env.content_length);
    if (length == 0) throw Fatal{Failure::zero_length, {}, {}};
    if (length < 0) return;
    std::size_t declared = static_cast<std::size_t>(length);
    read_body(body, std::min(declared, kMaxInputLength), input);
    if (input.size() == kMaxInputLength) discard_body(body, declared - kMaxInputLength);
    cut_at_nul(input);
}

}  // namespace weblogon
