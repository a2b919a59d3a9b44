// Writing the session status file.
#include "gateway/status_file.h"

#include <cerrno>
#include <cstring>
#include <span>
#include <string>

#include "common/limits.h"
#include "gateway/fixed_field.h"

namespace weblogon {

namespace {

// The header's fields, in order: where each starts and how wide it is.
constexpr FieldAt kUserIdField{0, 8};
// The fields lie end to end, each starting where the one before ends: 0, 8, 16, 24, 28, 36, 40.
constexpr FieldAt kPasswordField{8, 8};
constexpr FieldAt kSystemField{16, 8};
constexpr FieldAt kClientField{24, 4};
constexpr FieldAt kCountField{28, 8};
constexpr FieldAt kDataLengthField{36, 4};
constexpr FieldAt kReservedField{40, 8};  // always zero
// The last field must end exactly at the header length. A field added or widened without changing
// the length fails to compile.
static_assert(kReservedField.offset + kReservedField.width == kStatusHeaderLength);

}  // namespace

// Text fields are padded with spaces or cut to their width: "PASSWORD-TOO-LONG" becomes
// "PASSWORD". Numbers are zero-padded digits: a count of 1234 becomes "00001234" and 5 data bytes
// become "0005".
std::optional<std::string> encode_status_file(const StatusRecord& record) {
    // The data length has only 4 digits, so 10,000 bytes or more cannot be described, and nothing
    // is written.
    if (record.data.size() > kMaxStatusDataLength) return std::nullopt;
    // Starts as 48 NULs, but the fields cover every byte, so every byte is overwritten.
    std::string bytes(kStatusHeaderLength, '\0');
    fill(record.eci_userid, field_in(bytes, kUserIdField), Fill::text);
    fill(record.eci_password, field_in(bytes, kPasswordField), Fill::text);
    fill(record.system_name, field_in(bytes, kSystemField), Fill::text);
    fill(record.client_id, field_in(bytes, kClientField), Fill::text);
    number_field(record.count, field_in(bytes, kCountField));
    number_field(static_cast<long>(record.data.size()), field_in(bytes, kDataLengthField));
    // The reserved field holds the digits "00000000", not NULs.
    number_field(0, field_in(bytes, kReservedField));
    // The data block is appended byte for byte, embedded NULs included.
    bytes.append(record.data);
    return bytes;
}

std::string status_directory(const Environment& env, Log& log) {
    // An unset CICSTEMP and one that is too long both fall back to the default; only the too-long
    // one is logged.
    bool usable = env.cicstemp && env.cicstemp->size() <= kMaxStatusDirectoryLength;
    if (env.cicstemp && !usable) {
        log.line("CICSTEMP passed over: longer than " + std::to_string(kMaxStatusDirectoryLength) +
                 " characters");
    }
    std::string directory = usable ? *env.cicstemp : platform::kDefaultStatusDirectory;
    // An empty directory stays "" instead of becoming the root, "/".
    if (!directory.empty() && directory.back() != platform::kPathSeparator) {
        directory += platform::kPathSeparator;
    }
    return directory;
}

std::string create_status_file(TempNameCounter& names, const Environment& env,
                               const StatusRecord& record, Log& log, const FileCreator& create) {
    // Every failure line starts with this, so an operator can search for one phrase.
    const std::string kNotMade = "status file not made, the session has none: ";
    std::optional<std::string> bytes = encode_status_file(record);
    if (!bytes) {
        log.line(kNotMade + "its data block is longer than " +
                 std::to_string(kMaxStatusDataLength) + " bytes");
        return {};
    }
    // For example "CICS" + "SYS1" + "AB" gives "CICSSYS1AB"; the counter then adds the number.
    std::string prefix(kStatusFilePrefix);
    prefix.append(record.system_name).append(record.client_id);
    // The system name comes from the form: it names a file, never a way to another directory.
    if (prefix.find_first_of(platform::kPathSpecials) != std::string::npos) {
        // Nothing has been created yet: the check comes before any directory is picked or any name
        // is chosen.
        log.line(kNotMade +
                 "the system name or client ID leads out of the folder: " + log_quoted(prefix));
        return {};
    }

    // temp_directory chooses between TMP and the status directory and logs any folder it passes
    // over.
    std::string directory = temp_directory(env.tmp, status_directory(env, log), log);
    // The number of tries is bounded, so a folder that always answers "exists" cannot keep the
    // loop going.
    for (unsigned long attempt = 0; attempt < kMaxTempCandidates; ++attempt) {
        std::optional<std::string> name = names.next(directory, prefix);
        if (!name) {
            log.line(kNotMade + "no free name for " + log_quoted(prefix) + " in " +
                     log_quoted(directory) + " (the path is too long, or the folder is full of " +
                     "such names: remove old status files)");
            return {};
        }
        // The length is checked before creating, so a name that is too long is never made on disk.
        if (name->size() > kMaxFileNameLength) {
            log.line(kNotMade + "its name " + log_quoted(*name) + " is longer than " +
                     std::to_string(kMaxFileNameLength) + " characters: use a shorter folder");
            return {};
        }
        switch (create(*name, *bytes)) {
            case platform::CreateResult::created:
                return *name;
            // The counter has already moved on, so the next try uses the next number.
            case platform::CreateResult::exists:  // taken by a concurrent logon since chosen
                continue;
            case platform::CreateResult::failed:
                // errno still holds the creator's error, so the line says why creation failed.
                log.line(kNotMade + log_quoted(*name) +
                         " could not be created and written: " + std::strerror(errno));
                return {};
        }
    }
    // Reached only when every try found its name already taken.
    log.line(kNotMade + "every name tried in " + log_quoted(directory) +
             " was taken by another logon meanwhile");
    return {};
}

}  // namespace weblogon
