// The client library's configuration: addresses, time-outs, system names, the systems file and
// the choice of server for a call, with the environment and files given by the test.
#include "standin/cclapi/client_config.h"

#include <gtest/gtest.h>

#include "standin/txproto/frame.h"

namespace cclapi {
namespace {

using std::chrono::milliseconds;

// Each case pairs an address text with its expected parse, where nullopt means rejection;
// SCOPED_TRACE names the text in any failure message.
TEST(ClientConfig, Addresses) {
    const std::uint16_t dflt = txproto::kDefaultPort;
    const std::pair<const char*, std::optional<ServerAddress>> cases[] = {
        {"127.0.0.1:4000", ServerAddress{"127.0.0.1", 4000}},
        {"tx.example.org", ServerAddress{"tx.example.org", dflt}},
        {"localhost:65535", ServerAddress{"localhost", 65535}},
        {"[::1]:99", ServerAddress{"::1", 99}},
        {"[::1]", ServerAddress{"::1", dflt}},
        {"", std::nullopt},
        {":4000", std::nullopt},
        {"host:", std::nullopt},
        {"host:0", std::nullopt},
        {"host:65536", std::nullopt},
        {"host:12ab", std::nullopt},
        {"host:-1", std::nullopt},
        {"::1", std::nullopt},
        {"[::1", std::nullopt},
        {"[::1]x", std::nullopt},
        {"[host]:1", std::nullopt},
        {"a b:1", std::nullopt},
        {"user@host:1", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(parse_address(text), expected);
    }
}

// Covers time-outs at and just past the one-day limit, zero in both units, a sign, a fraction, an
// unknown "s" suffix, a bare "ms", empty text and a number too large for long long.
TEST(ClientConfig, TimeOuts) {
    const std::pair<const char*, std::optional<milliseconds>> cases[] = {
        {"30", milliseconds(30000)},
        {"1", milliseconds(1000)},
        {"250ms", milliseconds(250)},
        {"86400", milliseconds(86400000)},
        {"86401", std::nullopt},
        {"0", std::nullopt},
        {"0ms", std::nullopt},
        {"-5", std::nullopt},
        {"ms", std::nullopt},
        {"1.5", std::nullopt},
        {"10s", std::nullopt},
        {"", std::nullopt},
        {"99999999999999999999", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(parse_timeout(text), expected);
    }
}

// The cases assume kSystemNameLength is 8, as does the systems file test's "longer than 8". They
// cover all-NUL and all-blank fields, which mean the default server, a NUL inside the field, lower
// case, and a full field with no NUL at all.
TEST(ClientConfig, SystemNamesFromTheBlock) {
    const std::pair<std::string, const char*> cases[] = {
        {std::string(8, '\0'), ""},
        {std::string(8, ' '), ""},
        {std::string("TESTSYS\0", 8), "TESTSYS"},
        {"prod    ", "PROD"},
        {"ABCDEFGH", "ABCDEFGH"},
        {std::string("AB\0CDEFG", 8), "AB"},
    };
    for (const auto& [field, expected] : cases) {
        SCOPED_TRACE(expected);
        char block_field[kSystemNameLength];
        // copy_n reads kSystemNameLength bytes from each string, which is why every case string is
        // exactly 8 bytes long.
        std::copy_n(field.data(), kSystemNameLength, block_field);
        EXPECT_EQ(system_name_of(block_field), expected);
    }
}

// The valid file mixes a comment line, a blank line, a trailing comment, a CRLF line end and a
// leading tab; the TEST entry gets the protocol's default port.
TEST(ClientConfig, SystemsFile) {
    SystemsTable table;
    EXPECT_EQ(parse_systems("# systems\n\nprod  tx1.example.org:4000  # main\r\n"
                            "\tTEST 127.0.0.1\n",
                            table),
              "");
    EXPECT_EQ(table, (SystemsTable{{"PROD", {"tx1.example.org", 4000}},
                                   {"TEST", {"127.0.0.1", txproto::kDefaultPort}}}));

    // Each bad text is paired with a fragment of its message, and find only checks that the
    // fragment appears. The third fragment, for example, leaves out the message's trailing "
    // characters".
    const std::pair<const char*, const char*> bad[] = {
        {"PROD\n", "line 1: expected a system name and an address"},
        {"\nPROD host:0\n", "line 2: \"host:0\" is not HOST or HOST:PORT"},
        {"PRODUCTION host\n", "line 1: system name \"PRODUCTION\" is longer than 8"},
        {"A h1\na h2\n", "line 2: system A is listed twice"},
        {"A h1 h2\n", "line 1: \"h1 h2\" is not HOST or HOST:PORT"},
    };
    for (const auto& [text, problem] : bad) {
        SCOPED_TRACE(text);
        SystemsTable t;
        // The streamed call repeats the parse only to print the actual message when the fragment
        // is absent.
        EXPECT_NE(parse_systems(text, t).find(problem), std::string::npos)
            << parse_systems(text, t);
    }
}

// An environment and a set of files for resolve.
struct FakeSource {
    std::map<std::string, std::string> variables;
    std::map<std::string, std::string> files;

    ConfigSource source() const {
        ConfigSource s;
        s.variable = [this](const char* name) -> std::optional<std::string> {
            auto it = variables.find(name);
            if (it == variables.end()) return std::nullopt;
            return it->second;
        };
        s.read_file = [this](const std::string& path) -> std::optional<std::string> {
            auto it = files.find(path);
            if (it == files.end()) return std::nullopt;
            return it->second;
        };
        // resolve falls back to this path when CCLAPI_CONFIG is unset or empty, so the cases put
        // their default systems file under it.
        s.default_config_path = "/default/systems";
        return s;
    }
};

// Server and time-out are compared only when the expected result is ok; problem must contain each
// case's fragment.
TEST(ClientConfig, ChoosingTheServerOfACall) {
    const std::string systems = "TESTSYS 10.1.2.3:4001\n";
    struct Case {
        const char* name;
        std::string system;
        FakeSource fake;
        Resolution expected;
        ServerAddress server;
        milliseconds timeout;
        const char* problem;
    };
    // "bad time-out" names a system but gives no files, so its invalid result also shows the
    // time-out is checked before any file is read. "oversized file" appends 64 KiB of '#' to a
    // valid file, and the fake read_file returns it whole, so resolve's size check sees more than
    // the limit.
    const Case cases[] = {
        {"defaults",
         "",
         {},
         Resolution::ok,
         {"127.0.0.1", txproto::kDefaultPort},
         kDefaultTimeout,
         ""},
        {"empty variables mean defaults",
         "",
         {{{"CCLAPI_SERVER", ""}, {"CCLAPI_TIMEOUT", ""}}, {}},
         Resolution::ok,
         {"127.0.0.1", txproto::kDefaultPort},
         kDefaultTimeout,
         ""},
        {"default server moved",
         "",
         {{{"CCLAPI_SERVER", "127.0.0.1:5001"}}, {}},
         Resolution::ok,
         {"127.0.0.1", 5001},
         kDefaultTimeout,
         ""},
        {"time-out",
         "",
         {{{"CCLAPI_TIMEOUT", " 2 "}}, {}},
         Resolution::ok,
         {"127.0.0.1", txproto::kDefaultPort},
         milliseconds(2000),
         ""},
        {"bad server",
         "",
         {{{"CCLAPI_SERVER", "127.0.0.1:x"}}, {}},
         Resolution::invalid,
         {},
         {},
         "CCLAPI_SERVER \"127.0.0.1:x\""},
        {"bad time-out",
         "TESTSYS",
         {{{"CCLAPI_TIMEOUT", "soon"}}, {}},
         Resolution::invalid,
         {},
         {},
         "CCLAPI_TIMEOUT \"soon\""},
        {"named system in the default file",
         "TESTSYS",
         {{}, {{"/default/systems", systems}}},
         Resolution::ok,
         {"10.1.2.3", 4001},
         kDefaultTimeout,
         ""},
        {"named system in a chosen file",
         "TESTSYS",
         {{{"CCLAPI_CONFIG", "/mine"}}, {{"/mine", systems}}},
         Resolution::ok,
         {"10.1.2.3", 4001},
         kDefaultTimeout,
         ""},
        {"CCLAPI_SERVER is for the default server only",
         "TESTSYS",
         {{{"CCLAPI_SERVER", "127.0.0.1:5001"}}, {{"/default/systems", systems}}},
         Resolution::ok,
         {"10.1.2.3", 4001},
         kDefaultTimeout,
         ""},
        {"unlisted system",
         "OTHER",
         {{}, {{"/default/systems", systems}}},
         Resolution::unknown_system,
         {},
         {},
         "not listed"},
        {"no default file",
         "TESTSYS",
         {},
         Resolution::unknown_system,
         {},
         {},
         "no systems file /default/systems"},
        {"chosen file missing",
         "TESTSYS",
         {{{"CCLAPI_CONFIG", "/gone"}}, {}},
         Resolution::invalid,
         {},
         {},
         "cannot read the systems file /gone"},
        {"damaged file",
         "TESTSYS",
         {{}, {{"/default/systems", systems + "BROKEN\n"}}},
         Resolution::invalid,
         {},
         {},
         "line 2"},
        {"oversized file",
         "TESTSYS",
         {{}, {{"/default/systems", systems + std::string(kMaxSystemsFileBytes, '#')}}},
         Resolution::invalid,
         {},
         {},
         "larger than 64 KiB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CallSettings settings;
        std::string problem;
        // ASSERT_EQ ends the whole test at the first wrong result, printing the problem, since the
        // later checks depend on that result.
        ASSERT_EQ(resolve(c.system, c.fake.source(), settings, problem), c.expected) << problem;
        if (c.expected == Resolution::ok) {
            EXPECT_EQ(settings.server, c.server);
            EXPECT_EQ(settings.timeout, c.timeout);
        }
        // An empty fragment is found at position 0 of any string, so the ok cases leave problem
        // unchecked.
        EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
    }
}

}  // namespace
}  // namespace cclapi
