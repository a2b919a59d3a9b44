// The user registry's user IDs and passwords: which ones can be stored, and the salted slow
// hashes (argon2id through libsodium) that stand in for the passwords.
#pragma once

#include <cstddef>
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

// Returns true when text has the shape of a hash this server stores: "$argon2id$", printable
// ASCII without blanks, and shorter than libsodium's hash string buffer.
bool looks_like_hash(std::string_view text);

}  // namespace txserver
