// Loading the client library on POSIX systems: the library CICSCLIENTLIB names, and nothing else
// when that cannot be loaded.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "gateway/eci_platform.h"
#include "tests/support/process.h"

namespace weblogon {
namespace {

Environment with_library(const std::string& path) {
    Environment env;
    env.cicsclientlib = path;
    return env;
}

TEST(ClientLibrary, NamedLibraryIsLoadedAndCalled) {
    StringLog log;
    EciExternalCall entry = load_client_entry(with_library(FAKE_CCLAPI_PATH), log);
    ASSERT_NE(entry, nullptr);
    EXPECT_TRUE(log.lines().empty());
    EciParms parms{};
    ::setenv("FAKE_ECI_RC", "-22", 1);
    EXPECT_EQ(invoke_entry(entry, &parms), -22);
    ::unsetenv("FAKE_ECI_RC");
}

// A library that cannot be loaded is one line for the operator: the path tried and the loader's
// reason.
TEST(ClientLibrary, NoEntryWhenTheNamedLibraryFails) {
    std::string dir = testsupport::make_temp_dir("loader");
    testsupport::write_file(dir + "/not-a-library.so", "text, not code\n");
    struct Case {
        std::string path;
        std::string reason;  // a part of the loader's reason
    } cases[] = {
        {dir + "/missing.so", "No such file"},
        {dir + "/not-a-library.so", "file too short"},
        {dir, "cannot read file data"},
        {"libc.so.6", "has no entry eci_external_call"},
    };
    for (const Case& c : cases) {
        StringLog log;
        EXPECT_EQ(load_client_entry(with_library(c.path), log), nullptr) << c.path;
        ASSERT_EQ(log.lines().size(), 1u) << c.path;
        const std::string& line = log.lines().front();
        EXPECT_TRUE(
            line.starts_with("client library not loaded, every logon fails as if the "
                             "server were down: \"" +
                             c.path + "\""))
            << line;
        EXPECT_NE(line.find(c.reason), std::string::npos) << line;
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace weblogon
