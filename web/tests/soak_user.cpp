// Adds a user to a txserver user registry with a password hash at libsodium's lowest cost, for
// the soak test: txserver checks every password with the cost written in its hash, and at the
// cost that "txserver user add" uses (64 MiB) a two-core machine checks only a few dozen a
// second, too few for thousands of logons in a test's time. The registry is changed the way
// "txserver user add" changes it: under its lock, replaced whole.
//
// Usage: soak_user REGISTRY USERID, the password on standard input. Exit status 0 when the user
// was added or replaced, 1 with the reason on standard error otherwise.
#include <sodium.h>

#include <iostream>
#include <optional>
#include <string>

#include "standin/txserver/credentials.h"
#include "standin/txserver/registry.h"

namespace {

constexpr int kArgumentCount = 3;

int fail(const std::string& why) {
    std::cerr << "soak_user: " << why << '\n';
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != kArgumentCount) return fail("usage: soak_user REGISTRY USERID < password");
    const std::string registry = argv[1];
    std::optional<std::string> user = txserver::normalize_user_id(argv[2]);
    if (!user) return fail(std::string("not a user ID: ") + argv[2]);
    std::string password;
    if (!std::getline(std::cin, password)) return fail("no password on standard input");
    if (std::string problem = txserver::password_problem(password); !problem.empty()) {
        return fail(problem);
    }
    if (sodium_init() < 0) return fail("libsodium cannot start");

    char hash[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(hash, password.data(), password.size(), crypto_pwhash_OPSLIMIT_MIN,
                          crypto_pwhash_MEMLIMIT_MIN) != 0) {
        return fail("libsodium could not hash the password");
    }
    try {
        txserver::RegistryLock lock(registry);
        txserver::UserTable users = txserver::read_registry(registry);
        users[*user] = hash;
        txserver::write_registry(registry, users);
    } catch (const txserver::RegistryError& error) {
        return fail(error.what());
    }
    return 0;
}
