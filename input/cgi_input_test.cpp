// CGI request input: methods, lengths, bodies and the error texts.
#include "input/cgi_input.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "common/fatal.h"
#include "common/limits.h"

namespace weblogon {
namespace {

// A body stream holding bytes.
class Body {
  public:
    explicit Body(const std::string& bytes) : file_(std::tmpfile()) {
        std::fwrite(bytes.data(), 1, bytes.size(), file_);
        std::rewind(file_);
    }
    ~Body() { std::fclose(file_); }
    std::FILE* get() { return file_; }
    long position() { return std::ftell(file_); }

  private:
    std::FILE* file_;
};

Environment post(std::string length) {
    Environment env;
    env.request_method = "POST";
    env.content_length = std::move(length);
    return env;
}

TEST(CgiInput, ContentLengthReadsLikeTheCLibrary) {
    struct Case {
        std::string_view text;
        std::int32_t value;
    } cases[] = {
        {"12", 12},        {"  \t12abc", 12}, {"+7", 7},         {"-5", -5},
        {"abc", 0},        {"", 0},           {"4294967296", 0}, {"2147483648", INT32_MIN},
        {"4294967297", 1},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_content_length(c.text), c.value) << c.text;
}

TEST(CgiInput, Get) {
    Environment env;
    env.request_method = "GET";
    Body body("IGNORED=1");
    std::string input = "stale";
    read_cgi_input(env, body.get(), input);
    EXPECT_EQ(input, "");  // unset query string
    env.query_string = "A=1&B=2";
    env.content_length = "3";
    read_cgi_input(env, body.get(), input);
    EXPECT_EQ(input, "A=1&B=2");
    env.query_string = std::string(10000, 'q');
    read_cgi_input(env, body.get(), input);
    EXPECT_EQ(input.size(), kMaxInputLength);
    EXPECT_EQ(body.position(), 0);
}

TEST(CgiInput, Post) {
    std::string big(10000, 'x');
    struct Case {
        std::string length, body, expected;
    } cases[] = {
        {"7", "A=1&B=2&C=3", "A=1&B=2"},
        {"12abc", "CICSUSER=abcdef", "CICSUSER=abc"},
        {"10000", big, std::string(kMaxInputLength, 'x')},
        {"100", "short", "short"},
        {"-3", "A=1", ""},
        {"2147483648", "A=1", ""},
        {"8", std::string("A=1\0B=2X", 8), "A=1"},
        {"3", "\xff=\xfe", "\xff=\xfe"},
    };
    for (const Case& c : cases) {
        Body body(c.body);
        Environment env = post(c.length);
        env.query_string = "IGNORED=1";
        std::string input;
        read_cgi_input(env, body.get(), input);
        EXPECT_EQ(input, c.expected) << "length " << c.length;
    }
}

// A web server may wait until the program has taken the whole body it declared before it reads
// the response; a body left unread then loses the response. What is not kept is read and dropped.
TEST(CgiInput, DeclaredBodyIsTakenWhole) {
    std::string big = "X=1&" + std::string(20000, 'y');
    {
        Body body(big + "NEXT");
        std::string input;
        read_cgi_input(post("20004"), body.get(), input);
        EXPECT_EQ(input.size(), kMaxInputLength);
        EXPECT_EQ(body.position(), 20004);
    }
    {
        Body body(big);
        Environment put;
        put.request_method = "PUT";
        put.content_length = "20004";
        std::string input;
        EXPECT_THROW(read_cgi_input(put, body.get(), input), Fatal);
        EXPECT_EQ(body.position(), 20004);
    }
    {
        Body body(big);  // GET has no body: standard input is not touched
        Environment get;
        get.request_method = "GET";
        get.content_length = "20004";
        std::string input;
        read_cgi_input(get, body.get(), input);
        EXPECT_EQ(body.position(), 0);
    }
}

// The part of a body that is dropped is read up to 1 MiB and no further: a body larger than that
// is not the web server's to wait on. Each row: the method, the declared length, and how far the
// stream must have been read (the body holds a byte more than declared).
TEST(CgiInput, BodyIsDrainedUpToOneMebibyte) {
    constexpr std::size_t kDrainCap = std::size_t{1} << 20;  // the documented 1 MiB
    struct Case {
        const char* method;
        std::size_t declared, read_to;
    } cases[] = {
        {"POST", kMaxInputLength + kDrainCap, kMaxInputLength + kDrainCap},
        {"POST", kMaxInputLength + kDrainCap + 1, kMaxInputLength + kDrainCap},
        {"PUT", kDrainCap, kDrainCap},
        {"PUT", kDrainCap + 1, kDrainCap},
    };
    for (const Case& c : cases) {
        Body body(std::string(c.declared + 1, 'z'));
        Environment env = post(std::to_string(c.declared));
        env.request_method = c.method;
        std::string input;
        bool refused = false;
        try {
            read_cgi_input(env, body.get(), input);
        } catch (const Fatal&) {
            refused = true;
        }
        EXPECT_EQ(refused, std::string_view(c.method) == "PUT");
        EXPECT_EQ(static_cast<std::size_t>(body.position()), c.read_to)
            << c.method << " of " << c.declared;
    }
}

TEST(CgiInput, Errors) {
    Environment unset;
    Environment lower;
    lower.request_method = "get";
    Environment markup;
    markup.request_method = "<b>\"&'";
    Environment no_length;
    no_length.request_method = "POST";
    struct Case {
        Environment env;
        Failure what;
        std::string detail;
    } cases[] = {
        {unset, Failure::method_not_set, ""},
        {lower, Failure::method_not_allowed, "get"},
        {markup, Failure::method_not_allowed, "<b>\"&'"},
        {no_length, Failure::content_length_not_set, ""},
        {post("0"), Failure::zero_length, ""},
        {post("abc"), Failure::zero_length, ""},
        {post("4294967296"), Failure::zero_length, ""},
    };
    for (const Case& c : cases) {
        Body body("A=1");
        std::string input;
        try {
            read_cgi_input(c.env, body.get(), input);
            ADD_FAILURE() << "no error for " << static_cast<int>(c.what);
        } catch (const Fatal& f) {
            EXPECT_EQ(f.what, c.what);
            EXPECT_EQ(f.detail, c.detail);
        }
    }
}

}  // namespace
}  // namespace weblogon
