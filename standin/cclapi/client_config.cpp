// Parsing the client library's variables and systems file, and choosing a call's server.
#include "standin/cclapi/client_config.h"

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>

#include "standin/cclapi/client_platform.h"
#include "standin/txproto/field_text.h"
#include "standin/txproto/frame.h"

namespace cclapi {

namespace {

// Blanks that trim and the systems file's field splitting treat as white space; '\r' is among
// them, so lines ending in CRLF parse like lines ending in LF.
constexpr std::string_view kBlanks = " \t\r";
constexpr std::string_view kMillisecondsSuffix = "ms";
constexpr std::size_t kMaxHostLength = 253;
constexpr std::size_t kReadChunkBytes = 4096;

std::string_view trim(std::string_view text) {
    std::size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    std::size_t last = text.find_last_not_of(kBlanks);
    return text.substr(first, last - first + 1);
}

// Upper-cases ASCII letters only and leaves every other byte as is, so names compare the same
// whatever case the file or the block uses.
std::string upper(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// Parses the whole text with std::from_chars, which takes no leading blanks or '+' and no sign for
// unsigned types. Trailing characters, overflow or empty text give nullopt: "12ab" stops at 'a',
// so end falls short of the text's end.
template <typename Number>
std::optional<Number> whole_number(std::string_view text) {
    Number n{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return n;
}

// Accepts 1 to 253 bytes of printable ASCII other than '/', '[', ']' and '@'. Bytes of 0x80 and up
// fail whether char is signed or not: signed, they are negative and so at most ' '; unsigned, they
// are at least 0x7F.
bool valid_host(std::string_view host) {
    if (host.empty() || host.size() > kMaxHostLength) return false;
    for (char c : host)
        if (c <= ' ' || c >= 0x7F || c == '/' || c == '[' || c == ']' || c == '@') return false;
    return true;
}

}  // namespace

std::optional<ServerAddress> parse_address(std::string_view text) {
    std::string_view host = text, port_text;
    // Bracketed form: the host is the text between '[' and the first ']', and only an optional
    // ":PORT" may follow, so "[::1]x" fails.
    if (!text.empty() && text[0] == '[') {
        std::size_t close = text.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = text.substr(1, close - 1);
        std::string_view rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (rest[0] != ':') return std::nullopt;
            port_text = rest.substr(1);
            if (port_text.empty()) return std::nullopt;
        }
        // Brackets are kept for IPv6 literals, so a bracketed host with no colon, such as
        // "[host]:1", is rejected; "[]" fails here too.
        if (host.find(':') == std::string_view::npos) return std::nullopt;
    } else if (std::size_t colon = text.find(':'); colon != std::string_view::npos) {
        // Without brackets a second colon means an IPv6 literal such as "::1", whose port could
        // not be told apart, so it is rejected.
        if (text.find(':', colon + 1) != std::string_view::npos) return std::nullopt;
        host = text.substr(0, colon);
        port_text = text.substr(colon + 1);
        if (port_text.empty()) return std::nullopt;
    }
    if (!valid_host(host)) return std::nullopt;
    std::uint16_t port = txproto::kDefaultPort;
    if (!port_text.empty()) {
        // The port text must be digits only: "-1" and "12ab" fail in whole_number, and 0 or
        // anything above 65535 fails the range check.
        std::optional<unsigned> n = whole_number<unsigned>(port_text);
        if (!n || *n == 0 || *n > std::numeric_limits<std::uint16_t>::max()) return std::nullopt;
        port = static_cast<std::uint16_t>(*n);
    }
    return ServerAddress{std::string(host), port};
}

std::optional<std::chrono::milliseconds> parse_timeout(std::string_view text) {
    // The value is in seconds unless the text ends in "ms". The suffix is stripped only when
    // something precedes it, so "ms" alone stays whole and fails to parse.
    long long scale = 1000;
    if (text.size() > kMillisecondsSuffix.size() &&
        text.substr(text.size() - kMillisecondsSuffix.size()) == kMillisecondsSuffix) {
        text.remove_suffix(kMillisecondsSuffix.size());
        scale = 1;
    }
    std::optional<long long> n = whole_number<long long>(text);
    // The limit is divided by scale instead of multiplying n, so a huge count cannot overflow.
    // "86401" fails because 86401 > 86400000 / 1000, while "86400" gives 86400000 ms.
    if (!n || *n <= 0 || *n > kMaxTimeout.count() / scale) return std::nullopt;
    return std::chrono::milliseconds(*n * scale);
}

std::string system_name_of(const char (&field)[kSystemNameLength]) {
    std::string_view name(field, kSystemNameLength);
    // Up to the first NUL, so only trailing blanks are left to trim.
    return upper(txproto::trim_field(name.substr(0, name.find('\0'))));
}

// Every line is counted, blank and comment lines included, so messages name the file's real line.
// The first bad line ends parsing and leaves the entries of earlier lines in table. A last line
// without '\n' is still parsed.
std::string parse_systems(std::string_view text, SystemsTable& table) {
    std::size_t number = 0;
    while (!text.empty()) {
        ++number;
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (std::size_t hash = line.find('#'); hash != std::string_view::npos)
            line = line.substr(0, hash);
        line = trim(line);
        if (line.empty()) continue;

        std::string where = "line " + std::to_string(number) + ": ";
        std::size_t gap = line.find_first_of(kBlanks);
        if (gap == std::string_view::npos) return where + "expected a system name and an address";
        std::string_view name = line.substr(0, gap);
        std::string_view address_text = trim(line.substr(gap));
        if (name.size() > kSystemNameLength)
            return where + "system name \"" + std::string(name) + "\" is longer than " +
                   std::to_string(kSystemNameLength) + " characters";
        std::optional<ServerAddress> address = parse_address(address_text);
        if (!address)
            return where + "\"" + std::string(address_text) + "\" is not HOST or HOST:PORT";
        // Names are keyed upper-cased, so "A" and "a" are the same system and the second is
        // reported as listed twice.
        if (!table.emplace(upper(name), *address).second)
            return where + "system " + upper(name) + " is listed twice";
    }
    return "";
}

ConfigSource process_config_source() {
    ConfigSource source;
    source.variable = [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        if (!value) return std::nullopt;
        return std::string(value);
    };
    source.read_file = [](const std::string& path) -> std::optional<std::string> {
        std::ifstream in(path, std::ios::binary);
        if (!in) return std::nullopt;
        std::string bytes;
        char buffer[kReadChunkBytes];
        // Reading stops once the text exceeds kMaxSystemsFileBytes, so resolve can report an
        // oversized file without holding all of it. A gcount of 0 at end of file also ends the
        // loop.
        while (bytes.size() <= kMaxSystemsFileBytes && in.read(buffer, sizeof buffer).gcount() > 0)
            bytes.append(buffer, static_cast<std::size_t>(in.gcount()));
        // End of file sets failbit, which is expected here; only badbit, a read error, makes the
        // file count as unreadable.
        if (in.bad()) return std::nullopt;
        return bytes;
    };
    source.default_config_path = default_config_path();
    return source;
}

Resolution resolve(const std::string& system, const ConfigSource& source, CallSettings& settings,
                   std::string& problem) {
    // Settings start from their defaults on every call, so a failed resolution never leaves values
    // from an earlier one.
    settings = CallSettings{};
    // The time-out is read before the server is chosen, so a malformed CCLAPI_TIMEOUT is invalid
    // even for named systems. An empty value counts as unset, and the problem quotes the value
    // untrimmed.
    if (std::optional<std::string> text = source.variable(kTimeoutVariable);
        text && !text->empty()) {
        std::optional<std::chrono::milliseconds> timeout = parse_timeout(trim(*text));
        if (!timeout) {
            problem = std::string(kTimeoutVariable) + " \"" + *text +
                      "\" is not a time-out: give seconds (30) or milliseconds (500ms)";
            return Resolution::invalid;
        }
        settings.timeout = *timeout;
    }

    if (system.empty()) {
        settings.server = ServerAddress{"127.0.0.1", txproto::kDefaultPort};
        std::optional<std::string> text = source.variable(kServerVariable);
        if (!text || text->empty()) return Resolution::ok;
        std::optional<ServerAddress> address = parse_address(trim(*text));
        if (!address) {
            problem = std::string(kServerVariable) + " \"" + *text +
                      "\" is not an address: give HOST, HOST:PORT or [IPV6]:PORT";
            return Resolution::invalid;
        }
        settings.server = *address;
        return Resolution::ok;
    }

    // A named system reads the file CCLAPI_CONFIG names, or the default path when that variable is
    // unset or empty. A missing default file only makes the system unknown; a chosen file that
    // cannot be read is a configuration error.
    std::optional<std::string> named = source.variable(kConfigVariable);
    bool chosen = named && !named->empty();
    std::string path = chosen ? *named : source.default_config_path;
    std::optional<std::string> bytes = source.read_file(path);
    if (!bytes) {
        if (!chosen) {
            problem = "system " + system + " is unknown: there is no systems file " + path;
            return Resolution::unknown_system;
        }
        problem = "cannot read the systems file " + path + " that " + kConfigVariable + " names";
        return Resolution::invalid;
    }
    // read_file may return more than the limit, so the size is checked here, before parsing.
    if (bytes->size() > kMaxSystemsFileBytes) {
        problem = "the systems file " + path + " is larger than " +
                  std::to_string(kMaxSystemsFileBytes / kBytesPerKiB) + " KiB";
        return Resolution::invalid;
    }
    SystemsTable table;
    if (std::string bad = parse_systems(*bytes, table); !bad.empty()) {
        problem = "systems file " + path + ", " + bad;
        return Resolution::invalid;
    }
    // Table keys are upper-cased, so system must already be upper-case, as system_name_of gives
    // it, to match.
    auto it = table.find(system);
    if (it == table.end()) {
        problem = "system " + system + " is not listed in the systems file " + path;
        return Resolution::unknown_system;
    }
    settings.server = it->second;
    return Resolution::ok;
}

}  // namespace cclapi
