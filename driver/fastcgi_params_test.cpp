// A FastCGI request's environment: the request's own parameters, the responder's settings only
// where the request has none, and nothing else of the process.
#include <gtest/gtest.h>

#include "driver/fastcgi.h"

namespace weblogon {
namespace {

TEST(RequestEnvironment, RequestValuesComeFromTheRequestAlone) {
    Environment process;
    process.request_method = "POST";  // never a request's, whatever the process holds
    process.query_string = "CICSUSER=process";
    process.content_length = "99";
    process.gateway_interface = "CGI/1.1";
    const char* params[] = {"QUERY_STRING=a=1&b==2", "REQUEST_METHOD=GET",  "CONTENT_LENGTHX=5",
                            "X_CONTENT_LENGTH=7",    "REQUEST_METHOD=POST", nullptr};
    Environment env = request_environment(params, process);
    EXPECT_EQ(env.request_method, "GET");  // of two entries of a name, the first
    EXPECT_EQ(env.query_string, "a=1&b==2");
    EXPECT_EQ(env.content_length, std::nullopt);
    EXPECT_EQ(env.gateway_interface, std::nullopt);

    const char* empty_value[] = {"REQUEST_METHOD=", "CONTENT_LENGTH", nullptr};
    Environment empty = request_environment(empty_value, process);
    EXPECT_EQ(empty.request_method, "");
    EXPECT_EQ(empty.content_length, std::nullopt);  // an entry without "=" names nothing
    EXPECT_EQ(request_environment(nullptr, process).query_string, std::nullopt);
}

TEST(RequestEnvironment, SettingsFromTheRequestElseTheProcess) {
    Environment process;
    process.cicstemp = "/srv/status";
    process.tmp = "/tmp";
    process.inputdebugdir = "/srv/captures";
    const char* params[] = {"TMP=", "CICSCLIENTLIB=/opt/lib.so", "INPUTDEBUGDIR=/req", nullptr};
    Environment env = request_environment(params, process);
    EXPECT_EQ(env.cicstemp, "/srv/status");
    EXPECT_EQ(env.tmp, "");  // set empty by the request: empty, not the process's value
    EXPECT_EQ(env.inputdebugdir, "/req");
    EXPECT_EQ(env.cicsclientlib, "/opt/lib.so");

    Environment bare = request_environment(params + 3, Environment{});
    EXPECT_EQ(bare.cicstemp, std::nullopt);
    EXPECT_EQ(bare.cicsclientlib, std::nullopt);
}

}  // namespace
}  // namespace weblogon
