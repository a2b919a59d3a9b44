// User ID and password rules, and argon2id hashes.
#include "standin/txserver/credentials.h"

#include <gtest/gtest.h>

namespace txserver {
namespace {

TEST(Credentials, UserIdsAreCheckedAndUpperCased) {
    struct Case {
        std::string_view text;
        const char* stored;  // nullptr: refused
    };
    const Case cases[] = {
        {"alice", "ALICE"},
        {"Bob.1", "BOB.1"},
        {"A1@$-_.Z", "A1@$-_.Z"},
        {"12345678", "12345678"},
        {"", nullptr},
        {"ABCDEFGHI", nullptr},
        {"AB CD", nullptr},
        {"AB\tC", nullptr},
        {"\xC3\x84"
         "BC",
         nullptr},
        {"#ABC", nullptr},
        {"A:B", nullptr},
        {std::string_view("A\0B", 3), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        std::optional<std::string> id = normalize_user_id(c.text);
        if (c.stored) {
            ASSERT_TRUE(id);
            EXPECT_EQ(*id, c.stored);
        } else {
            EXPECT_FALSE(id);
        }
    }
}

TEST(Credentials, PasswordsMustFitTheCommareaField) {
    const std::pair<std::string_view, bool> cases[] = {
        {"secret", true},     {"12345678", true}, {"p@$$W0rd", true}, {"", false},
        {"123456789", false}, {"a b", false},     {"ab\x01", false},  {"caf\xC3\xA9", false},
    };
    for (const auto& [password, ok] : cases) {
        SCOPED_TRACE(std::string(password));
        EXPECT_EQ(password_problem(password).empty(), ok);
    }
}

TEST(Credentials, HashesAreSaltedArgon2idAndVerify) {
    std::string first = hash_password("secret1");
    std::string second = hash_password("secret1");
    EXPECT_TRUE(looks_like_hash(first));
    EXPECT_EQ(first.rfind("$argon2id$", 0), 0u);
    EXPECT_NE(first, second) << "each hash has its own salt";
    EXPECT_TRUE(verify_password(first, "secret1"));
    EXPECT_TRUE(verify_password(second, "secret1"));
    EXPECT_FALSE(verify_password(first, "secret2"));
    EXPECT_FALSE(verify_password(first, "secret"));
    EXPECT_FALSE(verify_password(first, ""));
}

TEST(Credentials, MalformedHashesNeverVerify) {
    for (const char* hash : {"", "$argon2id$", "secret1", "$argon2i$v=19$m=65536,t=2,p=1$x$y",
                             "$argon2id$v=19$m=65536,t=2,p=1$bm90IGEgc2FsdA$bm90IGEgaGFzaA"}) {
        SCOPED_TRACE(hash);
        EXPECT_FALSE(verify_password(hash, "secret1"));
    }
}

}  // namespace
}  // namespace txserver
