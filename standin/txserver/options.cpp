// Parsing the server's options against a table of names.
#include "standin/txserver/options.h"

#include <charconv>
#include <cstdlib>
#include <functional>

namespace txserver {

namespace {

// One hour, the upper bound of --delay-ms.
constexpr int kMaxDelayMs = 3600 * 1000;
constexpr int kMaxConnectionsLimit = 10000;
constexpr int kMaxIdleSeconds = 24 * 3600;
constexpr int kMaxLockAfter = 1000;
// The 8 in credential's message must follow this value.
constexpr std::size_t kMaxCredentialLength = 8;

long long number(const std::string& option, const std::string& value, long long low,
                 long long high) {
    long long n = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    // Rejects an empty value, trailing text ("80x"), a value from_chars cannot hold in long long,
    // and anything outside low..high ("65536" for --port). The message quotes the value as given.
    if (value.empty() || ec != std::errc() || end != value.data() + value.size() || n < low ||
        n > high)
        throw UsageError(option + " takes a whole number from " + std::to_string(low) + " to " +
                         std::to_string(high) + ", not \"" + value + "\"");
    return n;
}

std::string credential(const std::string& option, const std::string& value) {
    // The view of length 2 is needed to search for NUL as well as blank; a plain literal would end
    // at the NUL. Tabs are allowed, and the length is counted in bytes.
    if (value.empty() || value.size() > kMaxCredentialLength ||
        value.find_first_of(std::string_view(" \0", 2)) != std::string::npos)
        throw UsageError(option + " takes 1 to 8 characters without blanks");
    return value;
}

Fault fault_named(const std::string& value) {
    // Names match exactly, case included.
    static const std::pair<const char*, Fault> kFaults[] = {
        {"none", Fault::none},
        {"garbage", Fault::garbage},
        {"truncate", Fault::truncate},
        {"close", Fault::close},
    };
    for (const auto& [name, fault] : kFaults)
        if (value == name) return fault;
    throw UsageError("--fault takes none, garbage, truncate or close, not \"" + value + "\"");
}

using Setter = std::function<void(ServerOptions&, const std::string&)>;

// One command-line name and the setter that checks its value and stores it in ServerOptions.
struct Option {
    const char* name;
    Setter set;
};

// Names are unique, so the search in parse_server_options finds at most one entry.
const Option kOptions[] = {
    {"--listen", [](ServerOptions& o, const std::string& v) { o.listen_address = v; }},
    {"--port",
     [](ServerOptions& o, const std::string& v) {
         // The range check keeps the narrowing cast to 16 bits exact; 0 is let through to mean any
         // free port.
         o.port = static_cast<std::uint16_t>(number("--port", v, 0, 65535));
     }},
    {"--port-file", [](ServerOptions& o, const std::string& v) { o.port_file = v; }},
    {"--registry", [](ServerOptions& o, const std::string& v) { o.registry = v; }},
    {"--eci-user",
     [](ServerOptions& o, const std::string& v) {
         o.credentials.userid = credential("--eci-user", v);
     }},
    {"--eci-password",
     [](ServerOptions& o, const std::string& v) {
         o.credentials.password = credential("--eci-password", v);
     }},
    {"--delay-ms",
     [](ServerOptions& o, const std::string& v) {
         o.connection.delay = std::chrono::milliseconds(number("--delay-ms", v, 0, kMaxDelayMs));
     }},
    {"--fault",
     [](ServerOptions& o, const std::string& v) { o.connection.fault = fault_named(v); }},
    {"--max-connections",
     [](ServerOptions& o, const std::string& v) {
         o.max_connections =
             static_cast<int>(number("--max-connections", v, 1, kMaxConnectionsLimit));
     }},
    {"--idle-timeout-s",
     [](ServerOptions& o, const std::string& v) {
         o.connection.frame_timeout =
             std::chrono::seconds(number("--idle-timeout-s", v, 1, kMaxIdleSeconds));
     }},
    {"--first-frame-timeout-s",
     [](ServerOptions& o, const std::string& v) {
         o.connection.first_frame_timeout =
             std::chrono::seconds(number("--first-frame-timeout-s", v, 1, kMaxIdleSeconds));
     }},
    {"--max-connection-s",
     [](ServerOptions& o, const std::string& v) {
         o.connection.max_life =
             std::chrono::seconds(number("--max-connection-s", v, 1, kMaxIdleSeconds));
     }},
    {"--lock-after",
     [](ServerOptions& o, const std::string& v) {
         // 0 is allowed and turns locking off, since refused returns at once for it.
         o.lockout.refusals = static_cast<int>(number("--lock-after", v, 0, kMaxLockAfter));
     }},
    {"--lock-seconds",
     [](ServerOptions& o, const std::string& v) {
         // The first lock runs from 1 s to a day, so no lock has zero length and none exceeds
         // kMaxLock.
         o.lockout.first_lock = std::chrono::seconds(
             number("--lock-seconds", v, 1,
                    std::chrono::duration_cast<std::chrono::seconds>(kMaxLock).count()));
     }},
};

}  // namespace

std::string default_registry() {
    const char* env = std::getenv("TXSERVER_REGISTRY");
    // An empty TXSERVER_REGISTRY counts as unset.
    return env && *env ? env : kDefaultRegistry;
}

ServerOptions parse_server_options(const std::vector<std::string>& args) {
    ServerOptions options;
    options.registry = default_registry();
    // The environment password passes the same check as the option; a --eci-password on the
    // command line overwrites it, since setters run afterwards.
    if (const char* pw = std::getenv("TXSERVER_ECI_PASSWORD"); pw && *pw)
        options.credentials.password = credential("TXSERVER_ECI_PASSWORD", pw);

    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i], value;
        bool inline_value = false;
        // Only arguments starting with "--" are split, at their first '=', so the value may itself
        // hold '='; "--port=" gives an empty value, which number rejects.
        if (std::size_t eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = name.substr(eq + 1);
            name.resize(eq);
            inline_value = true;
        }
        const Option* option = nullptr;
        for (const Option& o : kOptions)
            if (name == o.name) option = &o;
        // Any word that is not an option name, positional ones included, is refused with the whole
        // argument quoted.
        if (!option) throw UsageError("unknown option or argument \"" + args[i] + "\"");
        if (!inline_value) {
            if (i + 1 == args.size()) throw UsageError(name + " needs a value");
            // The next argument is taken as it stands even when it starts with "--": "--listen
            // --port" sets listen_address to "--port".
            value = args[++i];
        }
        // A repeated option overwrites its earlier value.
        option->set(options, value);
    }
    return options;
}

const char* usage_text() {
    return "Usage:\n"
           "  txserver [options]                 run the stand-in transaction server\n"
           "  txserver user add USERID [--registry PATH]   add a user or change its password\n"
           "  txserver user del USERID [--registry PATH]   remove a user\n"
           "  txserver user list [--registry PATH]         list the user IDs\n"
           "  txserver user unlock USERID [--registry PATH]  lift the lock of a user ID\n"
           "A password is read from standard input (or asked for on a terminal), never taken\n"
           "from the command line.\n"
           "\n"
           "Options:\n"
           "  --listen ADDRESS       address to listen on (default 127.0.0.1)\n"
           "  --port N               port to listen on, 0 for any free one (default 4580)\n"
           "  --port-file PATH       write the port listened on to PATH once listening\n"
           "  --registry PATH        user registry (default $TXSERVER_REGISTRY or "
           "txserver.users)\n"
           "  --eci-user ID          ECI user ID callers must give (default USERID)\n"
           "  --eci-password PW      ECI password callers must give (default "
           "$TXSERVER_ECI_PASSWORD\n"
           "                         or TOPAZRUN)\n"
           "  --delay-ms N           wait N ms before each reply (default 0)\n"
           "  --fault MODE           spoil every reply: none, garbage, truncate, close\n"
           "  --max-connections N    connections served at once (default 64)\n"
           "  --first-frame-timeout-s N  seconds a new connection has for its first call "
           "(default 10)\n"
           "  --idle-timeout-s N     seconds a connection has for each later frame, from the "
           "last reply\n"
           "                         (default 60)\n"
           "  --max-connection-s N   seconds a connection may stay open at most (default 300)\n"
           "  --lock-after N         refused passwords in a row that lock a user ID; 0 never "
           "locks\n"
           "                         (default 5)\n"
           "  --lock-seconds N       length of the first lock; each further one is twice as "
           "long,\n"
           "                         up to a day (default 900)\n"
           "  --help                 show this text\n";
}

}  // namespace txserver
