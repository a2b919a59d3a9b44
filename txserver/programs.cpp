// The hosted programs: VERIFYPW and the dispatch by program name.
#include "txserver/programs.h"

#include <sodium.h>

#include <algorithm>
#include <mutex>

#include "txserver/credentials.h"

namespace txserver {

namespace {

// It holds 26 letters and 10 digits; fresh_client_id draws each character from it.
constexpr std::string_view kClientIdAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

// A field's text without its trailing blanks and NULs.
std::string_view trimmed(std::string_view field) {
    // The explicit length 2 puts NUL in the set; built from a plain const char*, the view would
    // stop at the NUL and only blanks would be trimmed. For example "AB \0\0" gives "AB", and a
    // field of only blanks and NULs gives an empty view.
    std::size_t end = field.find_last_not_of(std::string_view(" \0", 2));
    return end == std::string_view::npos ? std::string_view() : field.substr(0, end + 1);
}

template <std::size_t N>
std::string_view view(const std::array<char, N>& field) {
    return std::string_view(field.data(), N);
}

// Precondition: offset + text.size() must not exceed commarea.size(), since nothing here checks
// the bounds.
void write_field(std::string& commarea, std::size_t offset, std::string_view text) {
    std::copy(text.begin(), text.end(), commarea.begin() + static_cast<std::ptrdiff_t>(offset));
}

// Copies exactly kAbendCodeLength bytes from code and returns the caller's commarea unchanged. The
// log outcome reads "abend=<code> <why>".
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

std::string fresh_client_id() {
    std::string id;
    // randombytes_uniform gives each of the 36 characters equal chance; the ID is kClientIdLength
    // characters long.
    for (std::size_t i = 0; i < kClientIdLength; ++i)
        id.push_back(kClientIdAlphabet[randombytes_uniform(
            static_cast<std::uint32_t>(kClientIdAlphabet.size()))]);
    return id;
}

// A hash of a random password, checked against when the user does not exist so that an
// unknown user ID takes as long to refuse as a wrong password.
const std::string& decoy_hash() {
    static std::once_flag once;
    static std::string hash;
    // call_once computes the decoy once, even when the first calls arrive concurrently. Each of
    // the 16 random bytes maps to '!' + (b % 90), a printable character, and the password is cut
    // to kMaxPasswordLength.
    std::call_once(once, [] {
        unsigned char random[16];
        randombytes_buf(random, sizeof random);
        std::string password;
        for (unsigned char b : random) password.push_back(static_cast<char>('!' + b % 90));
        hash = hash_password(password.substr(0, kMaxPasswordLength));
    });
    return hash;
}

using Program = ProgramResult (ProgramHost::*)(const txproto::CallRequest&);

}  // namespace

ProgramResult ProgramHost::run(const txproto::CallRequest& call) {
    struct Entry {
        std::string_view name;
        Program program;
    };
    static const Entry kPrograms[] = {
        {"VERIFYPW", &ProgramHost::verify_password},
    };
    // The name is matched after trimming its padding, so a blank- or NUL-padded "VERIFYPW"
    // matches. Any other name abends with kAbendNoProgram and no user ID.
    std::string_view name = trimmed(view(call.program));
    for (const Entry& entry : kPrograms)
        if (entry.name == name) return (this->*entry.program)(call);
    return abend(kAbendNoProgram, call, "", "no such program");
}

void ProgramHost::spend_a_verification(std::string_view password) {
    // It takes the same semaphore as a real check, so the decoy waits for a slot just as a real
    // verification does.
    verifications_.acquire();
    txserver::verify_password(decoy_hash(), password);
    verifications_.release();
}

ProgramHost::Check ProgramHost::check_password(const std::string& user_id,
                                               std::string_view password, std::string& problem) {
    // Only an unreadable directory fills problem; an absent user still spends one verification, so
    // the refusal takes as long as a wrong password.
    UserDirectory::Lookup found = users_.find(user_id);
    if (found.status == UserDirectory::Status::unreadable) {
        problem = found.problem;
        return Check::unreadable;
    }
    if (found.status == UserDirectory::Status::absent) {
        spend_a_verification(password);
        return Check::refused;
    }
    verifications_.acquire();
    bool match = txserver::verify_password(found.hash, password);
    verifications_.release();
    return match ? Check::accepted : Check::refused;
}

ProgramResult ProgramHost::verify_password(const txproto::CallRequest& call) {
    const std::string& in = call.commarea;
    std::string end_user;
    // The end user is read before any check, so even the abends below log who was named.
    if (in.size() >= kUserIdOffset + kUserIdFieldLength)
        end_user = trimmed(std::string_view(in).substr(kUserIdOffset, kUserIdFieldLength));

    // The ECI credentials are checked before the commarea length, so an unauthorised caller gets
    // kAbendNotAuthorised even with a short commarea.
    if (trimmed(view(call.eci_userid)) != credentials_.userid ||
        trimmed(view(call.eci_password)) != credentials_.password)
        return abend(kAbendNotAuthorised, call, end_user, "ECI user ID or password refused");
    if (in.size() < kVerifyCommareaMinimum)
        return abend(kAbendShortCommarea, call, end_user, "commarea shorter than 32 bytes");

    ProgramResult result;
    result.user_id = end_user;
    std::string out = in;
    std::string_view password =
        trimmed(std::string_view(in).substr(kPasswordOffset, kPasswordFieldLength));
    std::string_view status;
    // Any request code other than "00" gets kStatusBadRequest without looking at the password.
    if (std::string_view(in).substr(kRequestCodeOffset, kRequestCodeLength) != "00") {
        status = kStatusBadRequest;
        result.outcome = "unknown request code";
    } else if (end_user.empty() || password.empty()) {
        status = kStatusMissing;
        result.outcome = "user ID or password missing";
    } else {
        std::optional<std::string> id = normalize_user_id(end_user);
        Check check = Check::refused;
        std::string problem;
        // A user ID that normalize_user_id rejects still spends a verification, so a malformed ID
        // takes about as long to refuse as a wrong password.
        if (id)
            check = check_password(*id, password, problem);
        else
            spend_a_verification(password);
        if (check == Check::unreadable) return abend(kAbendRegistry, call, end_user, problem);
        status = check == Check::accepted ? kStatusAccepted : kStatusNotAccepted;
        result.outcome = check == Check::accepted ? "accepted" : "not accepted";
    }

    write_field(out, kStatusOffset, status);
    // The reply's password field is overwritten with blanks, so the password is not sent back. A
    // client ID is generated only when the incoming field is blank.
    write_field(out, kPasswordOffset, std::string(kPasswordFieldLength, ' '));
    std::string_view client_id = std::string_view(in).substr(kClientIdOffset, kClientIdLength);
    if (trimmed(client_id).empty()) write_field(out, kClientIdOffset, fresh_client_id());
    result.reply.commarea = std::move(out);
    // The status is put in front of the reason, e.g. "status=<status> accepted".
    result.outcome = "status=" + std::string(status) + " " + result.outcome;
    return result;
}

}  // namespace txserver
