// The session status file that an accepted logon opens: a binary file of a 48-byte header (the
// credentials and system of the session, the client ID, a count and the length of a data block)
// followed by the data block. It is made as a new file under a name of its own in the status
// directory, and holds the ECI credentials, so only its owner may read it.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/environment.h"
#include "common/log.h"
#include "common/platform.h"
#include "gateway/temp_name.h"

namespace weblogon {

// The largest data block whose length the header can hold.
inline constexpr std::size_t kMaxStatusDataLength = 9999;

// A CICSTEMP longer than this is not used as the status directory.
inline constexpr std::size_t kMaxStatusDirectoryLength = 64;

// Every status file's name starts with this, followed by the system name and client ID.
inline constexpr std::string_view kStatusFilePrefix = "CICS";

// What a status file records. Text fields longer than their header field are cut.
struct StatusRecord {
    std::string_view eci_userid;
    std::string_view eci_password;
    std::string_view system_name;
    std::string_view client_id;
    long count = 0;
    std::string_view data;  // the data block; its length goes into the header
};

// Returns the file's bytes: the header, then the data block. Returns nothing when the data
// block is longer than 9,999 bytes, which the header cannot describe.
std::optional<std::string> encode_status_file(const StatusRecord& record);

// Returns the preferred status directory, ending in the path separator unless it is empty:
// CICSTEMP when it is set and at most 64 characters long, otherwise the platform's default.
// A CICSTEMP that is passed over is logged.
std::string status_directory(const Environment& env, Log& log);

// Makes a new file of path holding bytes; platform::create_new_file, or a test's stand-in.
using FileCreator = std::function<platform::CreateResult(const std::string&, std::string_view)>;

// Creates the status file of record as a new file, numbered through names, in the directory that
// temp_directory picks from TMP and status_directory. A name that another process takes between
// choice and creation is passed over for the next one. Returns the file's name; "" when no name
// can be made, when the name would be longer than 95 characters, when the system name or client
// ID holds a character that leads out of the directory (platform::kPathSpecials), or when the
// file cannot be created and written whole.
// Each of these failures, and a TMP or status folder passed over, is one line on log.
std::string create_status_file(TempNameCounter& names, const Environment& env,
                               const StatusRecord& record, Log& log,
                               const FileCreator& create = platform::create_new_file);

}  // namespace weblogon
