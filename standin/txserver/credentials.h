// The user registry's user IDs and passwords: which ones can be stored, and the salted slow
// hashes (argon2id through libsodium) that stand in for the passwords.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace txserver {

// Both travel in 8-character, blank-padded fields of the commarea.
inline constexpr std::size_t kMaxUserIdLength = 8;
inline constexpr std::size_t kMaxPasswordLength = 8;

// Returns the stored form of a user ID (ASCII letters upper-cased) when text is 1 to 8
// characters from A-Z, a-z, 0-9 and @ $ - _ . ; otherwise nullopt.
std::optional<std::string> normalize_user_id(std::string_view text);

// Returns "" when password can be stored (1 to 8 printable ASCII characters, no blanks), or
// a sentence saying why it cannot.
std::string password_problem(std::string_view password);

// Returns the argon2id hash string of password with a fresh random salt, made with libsodium's
// crypto_pwhash_str at the INTERACTIVE limits (2 passes over 64 MiB). Throws std::runtime_error
// when libsodium cannot start or the memory cannot be had.
std::string hash_password(std::string_view password);

// Returns true when password matches hash; false on a mismatch and for a malformed hash.
// The cost is that of the limits written in the hash.
bool verify_password(const std::string& hash, std::string_view password);

// The cost an argon2id hash string records: memory in KiB, passes, lanes.
struct HashCost {
    std::uint64_t memory_kib = 0;
    std::uint32_t passes = 0;
    std::uint32_t lanes = 0;
    bool operator==(const HashCost&) const = default;
    auto operator<=>(const HashCost&) const = default;
};

// The costs a stored hash may have: from libsodium's least (8 KiB, 1 pass) up to its SENSITIVE
// limits (1 GiB, 4 passes) and a few passes more, one lane. A hash above them would let the
// registry make every check take minutes or all of the memory.
inline constexpr std::uint64_t kMinHashMemoryKib = 8;
inline constexpr std::uint64_t kMaxHashMemoryKib = 1024 * 1024;
inline constexpr std::uint32_t kMinHashPasses = 1;
inline constexpr std::uint32_t kMaxHashPasses = 10;
inline constexpr std::uint32_t kHashLanes = 1;

// Returns "" when text is a complete argon2id hash string as libsodium writes it
// ("$argon2id$v=19$m=M,t=T,p=1$" then 22 characters of salt, "$" and 43 of hash, in unpadded
// base64) with a cost within the bounds above; otherwise a phrase saying what is wrong, which
// never quotes text.
std::string hash_problem(std::string_view text);

// Returns true when hash_problem(text) is "". Cannot fail.
bool looks_like_hash(std::string_view text);

// Returns the cost recorded in hash when it is a hash looks_like_hash accepts; otherwise nullopt.
std::optional<HashCost> hash_cost(std::string_view hash);

// Returns the argon2id hash string of password at cost, with a fresh random salt. Throws
// std::runtime_error when libsodium cannot start or the memory cannot be had.
std::string hash_password_at(std::string_view password, const HashCost& cost);

}  // namespace txserver
