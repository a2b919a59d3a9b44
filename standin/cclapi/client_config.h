// Where a call goes and how long it may take: the system name of the call mapped to a server
// address through the environment and a small systems file, and the response time-out.
//   CCLAPI_SERVER   the default server (blank system name): HOST[:PORT]; default 127.0.0.1 and
//                   the protocol's default port
//   CCLAPI_CONFIG   the systems file, one "NAME HOST[:PORT]" a line ('#' starts a comment);
//                   default default_config_path()
//   CCLAPI_TIMEOUT  the response time-out: N seconds or Nms; default 30 seconds
// Portable C++: the same code serves the Windows build.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "eci/eci_parms.h"

namespace cclapi {

inline constexpr const char* kServerVariable = "CCLAPI_SERVER";
inline constexpr const char* kConfigVariable = "CCLAPI_CONFIG";
inline constexpr const char* kTimeoutVariable = "CCLAPI_TIMEOUT";
inline constexpr const char* kLogVariable = "CCLAPI_LOG";
inline constexpr std::chrono::milliseconds kDefaultTimeout{30000};
inline constexpr std::chrono::milliseconds kMaxTimeout{24LL * 3600 * 1000};
// The width of the parameter block's system name, which a systems file's names must fit.
inline constexpr std::size_t kSystemNameLength = sizeof(EciParms::eci_system_name);
inline constexpr std::size_t kBytesPerKiB = 1024;
inline constexpr std::size_t kMaxSystemsFileBytes = 64 * kBytesPerKiB;

struct ServerAddress {
    std::string host;
    std::uint16_t port = 0;
    bool operator==(const ServerAddress&) const = default;
};

// Returns the address text names: HOST, HOST:PORT, [IPV6] or [IPV6]:PORT, the port being 1 to
// 65535 and the protocol's default port when left out; nullopt for anything else.
std::optional<ServerAddress> parse_address(std::string_view text);

// Returns the time-out text gives: N (seconds) or Nms (milliseconds), more than 0 and at most
// a day; nullopt for anything else.
std::optional<std::chrono::milliseconds> parse_timeout(std::string_view text);

// Returns the system name in a block's kSystemNameLength-byte field: up to the first NUL, trailing
// blanks removed, ASCII letters upper-cased. Empty means the default server.
std::string system_name_of(const char (&field)[kSystemNameLength]);

using SystemsTable = std::map<std::string, ServerAddress>;

// Parses a systems file into table (names upper-cased). Returns "" on success, or the problem
// ("line N: ...") of the first malformed line.
std::string parse_systems(std::string_view text, SystemsTable& table);

// What the configuration reads, given by the caller so that tests need no real environment.
struct ConfigSource {
    // Returns the variable's value, or nullopt when it is not set.
    std::function<std::optional<std::string>(const char* name)> variable;
    // Returns the file's bytes (at most kMaxSystemsFileBytes + 1), or nullopt when it cannot be
    // read.
    std::function<std::optional<std::string>(const std::string& path)> read_file;
    std::string default_config_path;
};

// Returns the process's environment, the real files and the platform's default systems file.
ConfigSource process_config_source();

struct CallSettings {
    ServerAddress server;
    std::chrono::milliseconds timeout = kDefaultTimeout;
};

enum class Resolution { ok, unknown_system, invalid };

// Fills settings for a call to system (as system_name_of gives it). Returns ok;
// unknown_system when system is not empty and the systems file does not list it, or the default
// systems file does not exist; invalid with problem set when a variable is malformed, the file
// CCLAPI_CONFIG names cannot be read, or the systems file holds a malformed line.
Resolution resolve(const std::string& system, const ConfigSource& source, CallSettings& settings,
                   std::string& problem);

}  // namespace cclapi
