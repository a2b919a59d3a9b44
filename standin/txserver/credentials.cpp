// User ID and password rules, and argon2id hashing through libsodium.
#include "standin/txserver/credentials.h"

#include <sodium.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>

namespace txserver {

namespace {

// Besides ASCII letters and digits, the only characters a user ID may hold.
constexpr std::string_view kUserIdSpecials = "@$-_.";
constexpr std::string_view kHashPrefix = "$argon2id$";
// Version 19 is the only version accepted.
constexpr std::string_view kHashVersion = "v=19$";
// libsodium's salt (16 bytes) and hash (32 bytes) in unpadded base64.
constexpr std::size_t kSaltChars = 22;
// Unpadded base64 takes 4 characters per 3 bytes, rounded up: 32 bytes give 43 characters and 16
// give 22.
constexpr std::size_t kDigestChars = 43;
// Longest decimal cost parameter read; more digits are out of bounds anyway.
constexpr std::size_t kMaxParameterDigits = 10;
// Converts between libsodium's byte limits and the KiB that a hash string records.
constexpr std::uint64_t kBytesPerKib = 1024;

// Explicit ranges rather than std::isalnum, so neither the locale nor bytes above 0x7F can change
// the answer.
bool is_ascii_alnum(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// Accepts 0x21 to 0x7E only; bytes from 0x80 up fail whether char is signed (negative) or not
// (above 0x7E).
bool is_printable_non_blank(char c) {
    return c > ' ' && c < 0x7F;
}

// The standard base64 alphabet; '=' padding is not accepted.
bool is_base64_char(char c) {
    return is_ascii_alnum(c) || c == '+' || c == '/';
}

// Reads a decimal number without leading zeros from the front of text. Returns nullopt when
// there is none or it has more than kMaxParameterDigits digits.
std::optional<std::uint64_t> take_number(std::string_view& text) {
    std::size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
    // Ten digits cap n at 9,999,999,999, far inside uint64_t, so the sum below cannot overflow;
    // "0" alone passes, while "065536" fails.
    if (digits == 0 || digits > kMaxParameterDigits || (digits > 1 && text[0] == '0'))
        return std::nullopt;
    std::uint64_t n = 0;
    for (std::size_t i = 0; i < digits; ++i) n = n * 10 + static_cast<std::uint64_t>(text[i] - '0');
    // Text is consumed only on success.
    text.remove_prefix(digits);
    return n;
}

bool take(std::string_view& text, std::string_view expected) {
    // substr clamps when text is shorter than expected, so a short text simply does not match;
    // nothing is consumed on a mismatch.
    if (text.substr(0, expected.size()) != expected) return false;
    text.remove_prefix(expected.size());
    return true;
}

// Takes count base64 characters from the front of text. Returns false when there are fewer.
bool take_base64(std::string_view& text, std::size_t count) {
    // The size is checked first, so all_of never reads past the end.
    if (text.size() < count || !std::all_of(text.begin(), text.begin() + count, is_base64_char))
        return false;
    text.remove_prefix(count);
    return true;
}

// Parses a hash string into cost; returns "" or the problem, as hash_problem does.
std::string parse_hash(std::string_view text, HashCost& cost) {
    if (!take(text, kHashPrefix)) return "it is not an argon2id hash";
    if (!take(text, kHashVersion)) return "it is not an argon2id hash of version 19";
    std::optional<std::uint64_t> m, t, p;
    // The parameters must come in the order m, t, p; each assignment in the chain runs only when
    // every part before it matched.
    if (!take(text, "m=") || !(m = take_number(text)) || !take(text, ",t=") ||
        !(t = take_number(text)) || !take(text, ",p=") || !(p = take_number(text)) ||
        !take(text, "$"))
        return "its cost parameters are cut short or malformed";
    // kMaxHashMemoryKib / 1024 is 1024, so the bound reads "8 KiB to 1024 MiB".
    if (*m < kMinHashMemoryKib || *m > kMaxHashMemoryKib)
        return "its memory cost of " + std::to_string(*m) + " KiB is outside " +
               std::to_string(kMinHashMemoryKib) + " KiB to " +
               std::to_string(kMaxHashMemoryKib / 1024) + " MiB";
    if (*t < kMinHashPasses || *t > kMaxHashPasses)
        return "its " + std::to_string(*t) + " passes are outside " +
               std::to_string(kMinHashPasses) + " to " + std::to_string(kMaxHashPasses);
    // Exactly one lane is accepted.
    if (*p != kHashLanes) return "it uses " + std::to_string(*p) + " lanes instead of 1";
    if (!take_base64(text, kSaltChars) || !take(text, "$"))
        return "its salt is cut short or malformed";
    if (!take_base64(text, kDigestChars)) return "its hash is cut short or malformed";
    // Trailing text, even a single blank, makes the whole string unacceptable.
    if (!text.empty()) return "something follows its hash";
    // cost is written only here, so on any failure it keeps what the caller passed; both casts
    // hold after the bounds checks above.
    cost = {*m, static_cast<std::uint32_t>(*t), static_cast<std::uint32_t>(*p)};
    return "";
}

void start_sodium() {
    // sodium_init returns 1 when libsodium is already initialised, so calling it before each use
    // works; only a negative value fails.
    if (sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
}

}  // namespace

std::optional<std::string> normalize_user_id(std::string_view text) {
    if (text.empty() || text.size() > kMaxUserIdLength) return std::nullopt;
    std::string id;
    for (char c : text) {
        if (!is_ascii_alnum(c) && kUserIdSpecials.find(c) == std::string_view::npos)
            return std::nullopt;
        // Only a to z are raised; digits and the specials pass unchanged.
        id.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
    }
    return id;
}

std::string password_problem(std::string_view password) {
    if (password.empty()) return "the password is empty";
    // The size counts bytes, so a multibyte character counts once for each of its bytes.
    if (password.size() > kMaxPasswordLength)
        return "the password is longer than 8 characters, which is all the commarea carries";
    if (!std::all_of(password.begin(), password.end(), is_printable_non_blank))
        return "the password may hold only printable ASCII characters, without blanks";
    return "";
}

std::string hash_password(std::string_view password) {
    // The interactive memory limit in bytes becomes KiB here, and hash_password_at turns it back
    // into bytes; 64 MiB becomes 65536 KiB.
    return hash_password_at(password, {crypto_pwhash_MEMLIMIT_INTERACTIVE / kBytesPerKib,
                                       crypto_pwhash_OPSLIMIT_INTERACTIVE, kHashLanes});
}

std::string hash_password_at(std::string_view password, const HashCost& cost) {
    start_sodium();
    // crypto_pwhash_str writes a NUL-terminated string that fits this buffer; the return below
    // copies it up to the NUL.
    char hash[crypto_pwhash_STRBYTES];
    // passes goes in as libsodium's opslimit and the memory in bytes as its memlimit; cost.lanes
    // is not passed.
    if (crypto_pwhash_str(hash, password.data(), password.size(), cost.passes,
                          static_cast<std::size_t>(cost.memory_kib * kBytesPerKib)) != 0)
        throw std::runtime_error("hashing the password failed (out of memory?)");
    return hash;
}

bool verify_password(const std::string& hash, std::string_view password) {
    start_sodium();
    // The shape and cost bounds are checked first, so a hash outside them is refused without
    // running the costly verification.
    if (!looks_like_hash(hash)) return false;
    return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

std::string hash_problem(std::string_view text) {
    HashCost cost;
    return parse_hash(text, cost);
}

bool looks_like_hash(std::string_view text) {
    return hash_problem(text).empty();
}

std::optional<HashCost> hash_cost(std::string_view hash) {
    HashCost cost;
    // The problem text is dropped; only whether there was one matters here.
    if (!parse_hash(hash, cost).empty()) return std::nullopt;
    return cost;
}

}  // namespace txserver
