// The server programs the stand-in hosts, found by name, and what each does with a call.
// VERIFYPW checks the caller's ECI credentials, then an end user's user ID and password against
// the user registry. Commarea layout, status values and abend codes are listed in
// standin/txserver/README.md.
#pragma once

#include <array>
#include <map>
#include <mutex>
#include <semaphore>
#include <string>
#include <string_view>

#include "standin/txproto/messages.h"
#include "standin/txserver/lockout.h"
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
    bool failed = false;  // credentials were refused (status 00010 or abend AEY7)
};

class ProgramHost {
  public:
    ProgramHost(UserDirectory& users, EciCredentials credentials, Lockout& lockout)
        : users_(users), credentials_(std::move(credentials)), lockout_(lockout) {}

    // Runs the program call names, which came from peer (for the log of a lock). Returns its
    // reply: a normal end with the rewritten commarea, or an abend with its code and the
    // commarea as it came. Safe to call from many threads.
    ProgramResult run(const txproto::CallRequest& call, const std::string& peer = "-");

  private:
    // Runs VERIFYPW. Returns its reply as run does.
    ProgramResult verify_password(const txproto::CallRequest& call, const std::string& peer);
    enum class Check { accepted, refused, locked, unreadable };
    // Returns accepted when user_id (stored form) exists, is not locked and password matches its
    // hash; refused for an unknown user (after a decoy verification) or a wrong password (which
    // the lockout counts); locked when the user ID is locked, whatever the password;
    // unreadable with problem set when the registry cannot be read. Every answer but unreadable
    // takes one verification at the registry's usual cost. Throws as spend_a_verification does.
    Check check_password(const std::string& user_id, std::string_view password,
                         const std::string& peer, std::string& problem);
    // Verifies password against a decoy hash of cost, to spend the time a real check takes.
    // Returns nothing; throws std::runtime_error, as hash_password does, when the decoy cannot
    // be made.
    void spend_a_verification(std::string_view password, const HashCost& cost);
    // Returns the decoy hash of cost, made on first use. Throws as hash_password_at does.
    std::string decoy_hash(const HashCost& cost);

    UserDirectory& users_;
    EciCredentials credentials_;
    Lockout& lockout_;
    std::mutex decoys_mutex_;
    std::map<HashCost, std::string> decoys_;
    // Each argon2id verification takes 64 MiB for a moment; this many run at once at most.
    static constexpr std::ptrdiff_t kMaxConcurrentVerifications = 4;
    std::counting_semaphore<kMaxConcurrentVerifications> verifications_{
        kMaxConcurrentVerifications};
};

}  // namespace txserver
