// User ID and password rules, and argon2id hashing through libsodium.
#include "standin/txserver/credentials.h"

#include <sodium.h>

#include <algorithm>
#include <stdexcept>

namespace txserver {

namespace {

constexpr std::string_view kUserIdSpecials = "@$-_.";
constexpr std::string_view kHashPrefix = "$argon2id$";

bool is_ascii_alnum(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

bool is_printable_non_blank(char c) {
    return c > ' ' && c < 0x7F;
}

void start_sodium() {
    if (sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
}

}  // namespace

std::optional<std::string> normalize_user_id(std::string_view text) {
    if (text.empty() || text.size() > kMaxUserIdLength) return std::nullopt;
    std::string id;
    for (char c : text) {
        if (!is_ascii_alnum(c) && kUserIdSpecials.find(c) == std::string_view::npos)
            return std::nullopt;
        id.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
    }
    return id;
}

std::string password_problem(std::string_view password) {
    if (password.empty()) return "the password is empty";
    if (password.size() > kMaxPasswordLength)
        return "the password is longer than 8 characters, which is all the commarea carries";
    if (!std::all_of(password.begin(), password.end(), is_printable_non_blank))
        return "the password may hold only printable ASCII characters, without blanks";
    return "";
}

std::string hash_password(std::string_view password) {
    start_sodium();
    char hash[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(hash, password.data(), password.size(),
                          crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        throw std::runtime_error("hashing the password failed (out of memory?)");
    return hash;
}

bool verify_password(const std::string& hash, std::string_view password) {
    start_sodium();
    if (!looks_like_hash(hash)) return false;
    return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

bool looks_like_hash(std::string_view text) {
    return text.size() > kHashPrefix.size() && text.size() < crypto_pwhash_STRBYTES &&
           text.substr(0, kHashPrefix.size()) == kHashPrefix &&
           std::all_of(text.begin(), text.end(), is_printable_non_blank);
}

}  // namespace txserver
