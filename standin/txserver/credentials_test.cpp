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
    // The non-ASCII case is split into two literals so that the hex escape does not take B and C
    // as more hex digits. The last case gives its length, so the NUL stays inside the view.
    // "ABCDEFGHI" is one character over the limit.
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
    // "123456789" is one character over eight; "caf\xC3\xA9" fails for its non-ASCII bytes, not
    // for its 5-byte length.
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
    // The same password hashed twice gives different strings, yet both verify.
    std::string first = hash_password("secret1");
    std::string second = hash_password("secret1");
    EXPECT_TRUE(looks_like_hash(first));
    EXPECT_EQ(first.rfind("$argon2id$", 0), 0u);
    EXPECT_NE(first, second) << "each hash has its own salt";
    EXPECT_TRUE(verify_password(first, "secret1"));
    EXPECT_TRUE(verify_password(second, "secret1"));
    EXPECT_FALSE(verify_password(first, "secret2"));
    // A prefix of the password and an empty password fail too.
    EXPECT_FALSE(verify_password(first, "secret"));
    EXPECT_FALSE(verify_password(first, ""));
}

TEST(Credentials, MalformedHashesNeverVerify) {
    // In the last string, the 14 characters after the parameters are followed by '$' where 22
    // base64 characters of salt are needed.
    for (const char* hash : {"", "$argon2id$", "secret1", "$argon2i$v=19$m=65536,t=2,p=1$x$y",
                             "$argon2id$v=19$m=65536,t=2,p=1$bm90IGEgc2FsdA$bm90IGEgaGFzaA"}) {
        SCOPED_TRACE(hash);
        EXPECT_FALSE(verify_password(hash, "secret1"));
    }
}

// Whole and damaged hash strings: every damage is named, and the name never quotes the string.
TEST(Credentials, HashesAreCheckedWholeAndWithinCostBounds) {
    const std::string good = hash_password("secret1");
    // Position of the last '$', which ends the salt and comes before the 43-character hash.
    const std::size_t salt_end = good.rfind('$');
    // hash_password's prefix at the interactive cost; cutting that length off good leaves the salt
    // and hash, which with_params places behind other parameters.
    const std::string params_end = "$argon2id$v=19$m=65536,t=2,p=1$";
    const std::string salt_and_hash = good.substr(params_end.size());
    auto with_params = [&](const std::string& params) {
        return "$argon2id$v=19$" + params + "$" + salt_and_hash;
    };
    struct Case {
        const char* name;
        std::string text;
        const char* problem;  // nullptr: acceptable
    };
    // substr(10) drops the 10-character "$argon2id$", and substr(15) the 15-character
    // "$argon2id$v=19$". 20 characters end inside "m=65536", so 655 is read and the missing ",t="
    // fails. salt_end - 3 leaves 19 salt characters, and salt_end + 1 keeps the '$' but no hash.
    // 4194304 KiB is 4 GiB, and the 20-digit number exceeds the 10 digits that are read.
    const Case cases[] = {
        {"as made", good, nullptr},
        {"least cost", with_params("m=8,t=1,p=1"), nullptr},
        {"most cost", with_params("m=1048576,t=10,p=1"), nullptr},
        {"empty", "", "not an argon2id hash"},
        {"argon2i", "$argon2i$" + good.substr(10), "not an argon2id hash"},
        {"other version", "$argon2id$v=16$" + good.substr(15), "version 19"},
        {"cut in the parameters", good.substr(0, 20), "cost parameters"},
        {"cut after the parameters", params_end, "salt"},
        {"cut in the salt", good.substr(0, salt_end - 3), "salt"},
        {"cut after the salt", good.substr(0, salt_end + 1), "hash is cut short"},
        {"cut by one character", good.substr(0, good.size() - 1), "hash is cut short"},
        {"blank after it", good + " ", "something follows"},
        {"text after it", good + "$x", "something follows"},
        {"control character in the hash", good.substr(0, good.size() - 1) + "\x1b",
         "hash is cut short"},
        {"memory too small", with_params("m=4,t=2,p=1"), "memory cost of 4 KiB"},
        {"memory too large", with_params("m=4194304,t=2,p=1"), "memory cost"},
        {"passes zero", with_params("m=65536,t=0,p=1"), "0 passes"},
        {"passes too many", with_params("m=65536,t=4000,p=1"), "4000 passes"},
        {"several lanes", with_params("m=65536,t=2,p=4"), "4 lanes"},
        {"leading zero", with_params("m=065536,t=2,p=1"), "cost parameters"},
        {"huge number", with_params("m=99999999999999999999,t=2,p=1"), "cost parameters"},
        {"parameters reordered", with_params("t=2,m=65536,p=1"), "cost parameters"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string problem = hash_problem(c.text);
        if (!c.problem) {
            EXPECT_EQ(problem, "");
            EXPECT_TRUE(hash_cost(c.text));
            continue;
        }
        // Each expected text only has to appear somewhere in the phrase.
        EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
        // Every refused string must also fail looks_like_hash and verify_password.
        EXPECT_FALSE(looks_like_hash(c.text));
        EXPECT_FALSE(verify_password(c.text, "secret1"));
        // The last 16 characters of a damaged string must not appear in its phrase; strings of 16
        // characters or fewer are not checked.
        if (c.text.size() > 16) {
            EXPECT_EQ(problem.find(c.text.substr(c.text.size() - 16)), std::string::npos)
                << "the problem quotes the hash: " << problem;
        }
    }
}

TEST(Credentials, AHashMadeAtACostVerifiesAtThatCost) {
    // libsodium's least cost, 8 KiB and 1 pass, keeps this hash fast.
    const HashCost least{8, 1, 1};
    std::string hash = hash_password_at("pw", least);
    ASSERT_TRUE(hash_cost(hash));
    EXPECT_EQ(*hash_cost(hash), least);
    EXPECT_TRUE(verify_password(hash, "pw"));
    // Verification is case-sensitive.
    EXPECT_FALSE(verify_password(hash, "pW"));
    // hash_password's interactive limit is recorded as 65536 KiB.
    EXPECT_EQ(hash_cost(hash_password("pw"))->memory_kib, 65536u);
}

}  // namespace
}  // namespace txserver
