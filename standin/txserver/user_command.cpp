// Adding, removing and listing users in the registry, each change under the registry's lock.
#include "standin/txserver/user_command.h"

#include <chrono>
#include <cstdio>
#include <iostream>
#include <stdexcept>

#include "standin/txserver/credentials.h"
#include "standin/txserver/lockout.h"
#include "standin/txserver/options.h"
#include "standin/txserver/password_input.h"
#include "standin/txserver/registry.h"

namespace txserver {

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
// Exit 2 marks a mistake in the command line, and exit 1 a failure while carrying it out.
constexpr int kExitUsage = 2;

struct UserArgs {
    std::string action;
    std::vector<std::string> words;  // arguments after the action, --registry removed
    std::string registry;
};

// Walks args once. --registry may come in either form and anywhere, and the last one wins. The
// first non-option word is the action and the rest become words. For example,
// {"del","--registry","/r","BOB"} gives action del, words {BOB} and registry /r.
UserArgs split_args(const std::vector<std::string>& args) {
    UserArgs out;
    out.registry = default_registry();
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--registry") {
            if (i + 1 == args.size()) throw UsageError("--registry needs a value");
            out.registry = args[++i];
        } else if (a.rfind("--registry=", 0) == 0) {
            out.registry = a.substr(std::string("--registry=").size());
        } else if (a.rfind("--", 0) == 0) {
            throw UsageError("unknown option \"" + a + "\" for 'txserver user'");
        } else if (out.action.empty()) {
            out.action = a;
        } else {
            out.words.push_back(a);
        }
    }
    // This catches a bare "--registry=" as well as an empty default.
    if (out.registry.empty()) throw UsageError("--registry needs a path");
    return out;
}

std::string user_id_argument(const UserArgs& args) {
    if (args.words.empty()) throw UsageError("'txserver user " + args.action + "' needs a USERID");
    // For add, an extra word is taken to be a password, so the message explains why it is refused
    // instead of giving the generic one.
    if (args.words.size() > 1) {
        if (args.action == "add")
            throw UsageError(
                "a password is never taken from the command line: run "
                "'txserver user add USERID' and type it, or pipe it to standard input");
        throw UsageError("'txserver user " + args.action + "' takes one USERID");
    }
    std::optional<std::string> id = normalize_user_id(args.words[0]);
    if (!id)
        throw UsageError("\"" + args.words[0] +
                         "\" is not a valid user ID: use 1 to 8 characters from A-Z, 0-9 and "
                         "@ $ - _ . (lower-case letters are stored upper-case)");
    return *id;
}

int add_user(const UserArgs& args) {
    std::string id = user_id_argument(args);
    // The password is read and checked before the lock is taken, so the registry is not held
    // during the read, and a weak password changes nothing.
    std::string password = read_new_password(id);
    if (std::string problem = password_problem(password); !problem.empty()) {
        std::fprintf(stderr, "txserver: %s; nothing changed\n", problem.c_str());
        return kExitFailed;
    }
    std::string hash = hash_password(password);
    // Reading, changing and writing the table all happen during the lock's lifetime, so two
    // commands run together cannot drop each other's change.
    RegistryLock lock(args.registry);
    UserTable users = read_registry(args.registry);
    bool replaced = users.count(id) > 0;
    // Adding an existing user overwrites its hash; replaced only chooses the message.
    users[id] = hash;
    write_registry(args.registry, users);
    std::fprintf(stderr, "txserver: %s %s in %s\n",
                 replaced ? "changed the password of" : "added user", id.c_str(),
                 args.registry.c_str());
    return kExitOk;
}

int delete_user(const UserArgs& args) {
    std::string id = user_id_argument(args);
    RegistryLock lock(args.registry);
    UserTable users = read_registry(args.registry);
    // erase returns 0 when the user was absent, and then the file is left unwritten.
    if (users.erase(id) == 0) {
        std::fprintf(stderr, "txserver: there is no user %s in %s; nothing changed\n", id.c_str(),
                     args.registry.c_str());
        return kExitFailed;
    }
    write_registry(args.registry, users);
    std::fprintf(stderr, "txserver: removed user %s from %s\n", id.c_str(), args.registry.c_str());
    return kExitOk;
}

int unlock_user(const UserArgs& args) {
    std::string id = user_id_argument(args);
    // The lockout table is read and rewritten under the registry's lock as well.
    RegistryLock lock(args.registry);
    std::string path = locks_path(args.registry);
    LockTable locks = read_locks(path);
    auto it = locks.find(id);
    if (it == locks.end()) {
        std::fprintf(stderr, "txserver: %s is not locked; nothing changed\n", id.c_str());
        return kExitFailed;
    }
    // An entry whose until, in seconds since the clock's epoch, is still ahead is in force. An
    // expired entry is removed anyway, which drops the count of earlier locks it keeps.
    bool in_force = it->second.until > std::chrono::duration_cast<std::chrono::seconds>(
                                           Lockout::Clock::now().time_since_epoch())
                                           .count();
    locks.erase(it);
    write_locks(path, locks);
    std::fprintf(stderr,
                 in_force ? "txserver: lifted the lock of %s (a running server takes it in within "
                            "a second)\n"
                          : "txserver: %s was not locked any more; its count of earlier locks is "
                            "reset\n",
                 id.c_str());
    return kExitOk;
}

int list_users(const UserArgs& args) {
    if (!args.words.empty()) throw UsageError("'txserver user list' takes no USERID");
    bool missing = false;
    // A missing registry lists as empty, with a note on stderr, and still exits 0. Names go to
    // stdout and messages to stderr.
    UserTable users = read_registry(args.registry, &missing);
    if (missing)
        std::fprintf(stderr,
                     "txserver: %s does not exist yet; add users with 'txserver user add'\n",
                     args.registry.c_str());
    for (const auto& entry : users) std::cout << entry.first << '\n';
    std::cout.flush();
    // A failed write or flush of stdout, such as to a closed pipe, turns into exit 1.
    return std::cout ? kExitOk : kExitFailed;
}

}  // namespace

int run_user_command(const std::vector<std::string>& args) {
    using Action = int (*)(const UserArgs&);
    // Actions match by exact name, so an unknown word or no action at all falls through to the
    // usage error below.
    static const std::pair<const char*, Action> kActions[] = {
        {"add", add_user},
        {"del", delete_user},
        {"list", list_users},
        {"unlock", unlock_user},
    };
    try {
        UserArgs parsed = split_args(args);
        for (const auto& [name, action] : kActions)
            if (parsed.action == name) return action(parsed);
        throw UsageError(parsed.action.empty() ? "'txserver user' needs add, del, list or unlock"
                                               : "unknown user command \"" + parsed.action +
                                                     "\"; use add, del, list or unlock");
    } catch (const UsageError& e) {
        std::fprintf(stderr, "txserver: %s\n%s", e.what(), usage_text());
        return kExitUsage;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "txserver: %s\n", e.what());
        return kExitFailed;
    }
}

}  // namespace txserver
