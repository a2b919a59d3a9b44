// The server programs the stand-in hosts, found by name, and what each does with a call.
// VERIFYPW checks the caller's ECI credentials, then an end user's user ID and password against
// the user registry. Commarea layout, status values and abend codes are listed in
// standin/txserver/README.md.
#pragma once

#include <array>
#include <semaphore>
#include <string>
#include <string_view>

#include "standin/txproto/messages.h"
#include "standin/txserver/user_directory.h"

namespace txserver {

// The commarea of VERIFYPW.
inline constexpr std::size_t kRequestCodeOffset = 0, kRequestCodeLength = 2;
inline constexpr std::size_t kStatusOffset = 2, kStatusLength = 5;
inline constexpr std::size_t kUserIdOffset = 12, kUserIdFieldLength = 8;
inline constexpr std::size_t kPasswordOffset = 20, kPasswordFieldLength = 8;
inline constexpr std::size_t kClientIdOffset = 28, kClientIdLength = 4;
inline constexpr std::size_t kVerifyCommareaMinimum = 32;

// VERIFYPW's statuses.
inline constexpr std::string_view kStatusAccepted = "00000";
inline constexpr std::string_view kStatusNotAccepted = "00010";  // unknown user or wrong password
inline constexpr std::string_view kStatusMissing = "00020";      // user ID or password blank
inline constexpr std::string_view kStatusBadRequest = "00090";   // request code is not "00"

// Abend codes.
inline constexpr std::string_view kAbendNotAuthorised = "AEY7";  // ECI credentials refused
inline constexpr std::string_view kAbendNoProgram = "NOPG";      // no program of that name
inline constexpr std::string_view kAbendShortCommarea = "SHRT";  // commarea under 32 bytes
inline constexpr std::string_view kAbendRegistry = "RGIO";       // registry cannot be read

// The ECI user ID and password a caller must present, compared after trailing blanks and NULs
// are removed from the call's fields.
struct EciCredentials {
    std::string userid = "USERID";
    std::string password = "TOPAZRUN";
};

struct ProgramResult {
    txproto::CallReply reply;
    std::string user_id;  // the end user the call was about, for the log ("" when none)
    std::string outcome;  // for the log: "status=00000 accepted", "abend=AEY7 ..."
};

class ProgramHost {
  public:
    ProgramHost(UserDirectory& users, EciCredentials credentials)
        : users_(users), credentials_(std::move(credentials)) {}

    // Runs the program call names. Returns its reply: a normal end with the rewritten commarea,
    // or an abend with its code and the commarea as it came. Safe to call from many threads.
    ProgramResult run(const txproto::CallRequest& call);

  private:
    // Runs VERIFYPW. Returns its reply as run does.
    ProgramResult verify_password(const txproto::CallRequest& call);
    enum class Check { accepted, refused, unreadable };
    // Returns accepted when user_id (stored form) exists and password matches its hash; refused
    // for an unknown user (after a decoy verification) or a wrong password; unreadable with
    // problem set when the registry cannot be read. Throws as spend_a_verification does.
    Check check_password(const std::string& user_id, std::string_view password,
                         std::string& problem);
    // Verifies password against a decoy hash, to spend the time a real check takes. Returns
    // nothing; throws std::runtime_error, as hash_password does, when the decoy cannot be made.
    void spend_a_verification(std::string_view password);

    UserDirectory& users_;
    EciCredentials credentials_;
    // Each argon2id verification takes 64 MiB for a moment; this many run at once at most.
    static constexpr std::ptrdiff_t kMaxConcurrentVerifications = 4;
    std::counting_semaphore<kMaxConcurrentVerifications> verifications_{
        kMaxConcurrentVerifications};
};

}  // namespace txserver
