// The hosted programs: VERIFYPW and the dispatch by program name.
#include "standin/txserver/programs.h"

#include <sodium.h>

#include <algorithm>

#include "standin/txproto/field_text.h"
#include "standin/txserver/credentials.h"

namespace txserver {

namespace {

// Client IDs are drawn only from these 36 characters; the test of blank client IDs checks replies
// against the same set.
constexpr std::string_view kClientIdAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

// The decoy password is made of this many random bytes, each mapped onto the printable ASCII
// characters from kDecoyFirstChar on.
constexpr std::size_t kDecoyRandomBytes = 16;
constexpr char kDecoyFirstChar = '!';
// Maps each random byte onto 90 consecutive characters, from '!' up to 'z'.
constexpr unsigned kDecoyCharRange = 90;

// Overwrites text.size() bytes of commarea starting at offset, in place; the commarea's length
// never changes. Callers pass offsets and lengths from the VERIFYPW layout and only call this once
// the commarea has at least kVerifyCommareaMinimum bytes.
void write_field(std::string& commarea, std::size_t offset, std::string_view text) {
    std::copy(text.begin(), text.end(), commarea.begin() + static_cast<std::ptrdiff_t>(offset));
}

// Builds an abend reply that carries the caller's commarea unchanged. Only the first
// kAbendCodeLength characters of code are copied into the reply. The log outcome reads like
// "abend=SHRT commarea shorter than 32 bytes".
ProgramResult abend(std::string_view code, const txproto::CallRequest& call, std::string user,
                    std::string_view why) {
    ProgramResult result;
    result.reply.outcome = txproto::Outcome::abend;
    std::copy_n(code.data(), txproto::kAbendCodeLength, result.reply.abend_code.data());
    result.reply.commarea = call.commarea;
    result.user_id = std::move(user);
    result.outcome = "abend=" + std::string(code) + " " + std::string(why);
    return result;
}

// Builds a kClientIdLength-character ID. randombytes_uniform picks each character evenly from the
// alphabet, so every call is independent of the ones before.
std::string fresh_client_id() {
    std::string id;
    for (std::size_t i = 0; i < kClientIdLength; ++i)
        id.push_back(kClientIdAlphabet[randombytes_uniform(
            static_cast<std::uint32_t>(kClientIdAlphabet.size()))]);
    return id;
}

using Program = ProgramResult (ProgramHost::*)(const txproto::CallRequest&, const std::string&);

}  // namespace

// Looks the program up by its trimmed name and calls the matching member through the table. The
// match is case-sensitive, so "verifypw" gets the NOPG abend, with no end user in the result.
ProgramResult ProgramHost::run(const txproto::CallRequest& call, const std::string& peer) {
    struct Entry {
        std::string_view name;
        Program program;
    };
    // The function-local static is built once, and thread-safely, on first use. Adding a program
    // means adding a row here that has the Program signature.
    static const Entry kPrograms[] = {
        {"VERIFYPW", &ProgramHost::verify_password},
    };
    std::string_view name = txproto::trim_field(call.program);
    for (const Entry& entry : kPrograms)
        if (entry.name == name) return (this->*entry.program)(call, peer);
    return abend(kAbendNoProgram, call, "", "no such program");
}

// Each cost gets its decoy once and keeps it for the host's lifetime. The hash is computed while
// decoys_mutex_ is held, so callers that arrive during a first computation wait for it, for any
// cost. The string is returned as a copy, so the map entry can be used after the lock is released.
std::string ProgramHost::decoy_hash(const HashCost& cost) {
    std::lock_guard<std::mutex> lock(decoys_mutex_);
    auto it = decoys_.find(cost);
    if (it != decoys_.end()) return it->second;
    // A hash of a random password: an unknown user ID is checked against it, so that it takes
    // as long to refuse as a wrong password.
    unsigned char random[kDecoyRandomBytes];
    randombytes_buf(random, sizeof random);
    std::string password;
    for (unsigned char b : random)
        password.push_back(static_cast<char>(kDecoyFirstChar + b % kDecoyCharRange));
    // The random password is cut to kMaxPasswordLength so that hashing accepts it as it would any
    // real password.
    std::string hash = hash_password_at(password.substr(0, kMaxPasswordLength), cost);
    // The emplace can never find an entry already there, because the find above ran under the same
    // lock.
    return decoys_.emplace(cost, std::move(hash)).first->second;
}

void ProgramHost::spend_a_verification(std::string_view password, const HashCost& cost) {
    // The decoy is fetched before the semaphore is taken, so a slot is held only for the
    // verification itself.
    std::string decoy = decoy_hash(cost);
    verifications_.acquire();
    // The result is thrown away; only the time and memory the verification spends matter.
    txserver::verify_password(decoy, password);
    verifications_.release();
}

ProgramHost::Check ProgramHost::check_password(const std::string& user_id,
                                               std::string_view password, const std::string& peer,
                                               std::string& problem) {
    // found.usual_cost is used only on the absent path, so that checks for unknown users run at
    // the cost most real users have.
    UserDirectory::Lookup found = users_.find(user_id);
    if (found.status == UserDirectory::Status::unreadable) {
        problem = found.problem;
        return Check::unreadable;
    }
    if (found.status == UserDirectory::Status::absent) {
        spend_a_verification(password, found.usual_cost);
        return Check::refused;
    }
    // The hash is checked during a lock too, so that a lock takes the time of any other answer.
    verifications_.acquire();
    // The verification runs before the lock check, so a locked user ID spends the same
    // verification as any other user.
    bool match = txserver::verify_password(found.hash, password);
    verifications_.release();
    // A locked user ID answers locked even when the password matches, and a refusal is not counted
    // again while the lock holds.
    if (lockout_.locked(user_id)) return Check::locked;
    // A match can still end as locked when the lockout refuses to accept it; a wrong password is
    // recorded against the user together with the peer it came from.
    if (match) return lockout_.accepted(user_id) ? Check::accepted : Check::locked;
    lockout_.refused(user_id, peer);
    return Check::refused;
}

ProgramResult ProgramHost::verify_password(const txproto::CallRequest& call,
                                           const std::string& peer) {
    const std::string& in = call.commarea;
    std::string end_user;
    // The end user's ID is read whenever the commarea reaches past the user ID field (20 bytes),
    // even if it is shorter than 32. This lets abends for short commareas still name the user in
    // the log.
    if (in.size() >= kUserIdOffset + kUserIdFieldLength)
        end_user =
            txproto::trim_field(std::string_view(in).substr(kUserIdOffset, kUserIdFieldLength));

    // The ECI check comes before the length check, so an unauthorised caller gets AEY7 whatever
    // its commarea. Trailing blanks and NULs are trimmed, and the comparison is case-sensitive.
    if (txproto::trim_field(call.eci_userid) != credentials_.userid ||
        txproto::trim_field(call.eci_password) != credentials_.password) {
        ProgramResult refused =
            abend(kAbendNotAuthorised, call, end_user, "ECI user ID or password refused");
        refused.failed = true;
        return refused;
    }
    // From here on, every fixed field up to byte 32 can be read and written without going past the
    // end.
    if (in.size() < kVerifyCommareaMinimum)
        return abend(kAbendShortCommarea, call, end_user,
                     "commarea shorter than " + std::to_string(kVerifyCommareaMinimum) + " bytes");

    ProgramResult result;
    result.user_id = end_user;
    std::string out = in;
    // The password is trimmed like the user ID, so trailing blanks are never part of a password.
    std::string_view password =
        txproto::trim_field(std::string_view(in).substr(kPasswordOffset, kPasswordFieldLength));
    std::string_view status;
    if (std::string_view(in).substr(kRequestCodeOffset, kRequestCodeLength) != "00") {
        status = kStatusBadRequest;
        result.outcome = "unknown request code";
    } else if (end_user.empty() || password.empty()) {
        status = kStatusMissing;
        result.outcome = "user ID or password missing";
    } else {
        // A user ID that cannot be normalised, such as "AL ICE", never reaches the registry. It
        // still spends one decoy verification, at the cost the directory reports for an empty
        // lookup.
        std::optional<std::string> id = normalize_user_id(end_user);
        Check check = Check::refused;
        std::string problem;
        if (id)
            check = check_password(*id, password, peer, problem);
        else
            spend_a_verification(password, users_.find("").usual_cost);
        // A registry that cannot be read aborts the call; the caller then gets the commarea as it
        // came, password included.
        if (check == Check::unreadable) return abend(kAbendRegistry, call, end_user, problem);
        // A locked user ID gets the status of a wrong password: the lock tells a guesser nothing.
        status = check == Check::accepted ? kStatusAccepted : kStatusNotAccepted;
        result.failed = check != Check::accepted;
        result.outcome = check == Check::accepted ? "accepted"
                         : check == Check::locked ? "not accepted (user ID locked)"
                                                  : "not accepted";
    }

    // Every normal end comes here, bad-request and missing-field replies included. Each one gets
    // its status, a blanked password field and, when needed, a fresh client ID. Bytes 7–11, the
    // user ID as typed and everything from byte 32 on are left as they came.
    write_field(out, kStatusOffset, status);
    write_field(out, kPasswordOffset, std::string(kPasswordFieldLength, ' '));
    std::string_view client_id = std::string_view(in).substr(kClientIdOffset, kClientIdLength);
    // Counts as blank when it is all spaces or NULs. A client ID the caller supplied is echoed
    // back unchanged.
    if (txproto::trim_field(client_id).empty())
        write_field(out, kClientIdOffset, fresh_client_id());
    result.reply.commarea = std::move(out);
    // Prefixes the outcome with its status, as in "status=00010 not accepted (user ID locked)".
    result.outcome = "status=" + std::string(status) + " " + result.outcome;
    return result;
}

}  // namespace txserver
