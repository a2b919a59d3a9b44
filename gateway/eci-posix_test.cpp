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
    EciExternalCall entry = load_client_entry(with_library(FAKE_CCLAPI_PATH));
    ASSERT_NE(entry, nullptr);
    EciParms parms{};
    ::setenv("FAKE_ECI_RC", "-22", 1);
    EXPECT_EQ(invoke_entry(entry, &parms), -22);
    ::unsetenv("FAKE_ECI_RC");
}

TEST(ClientLibrary, NoEntryWhenTheNamedLibraryFails) {
    std::string dir = testsupport::make_temp_dir("loader");
    testsupport::write_file(dir + "/not-a-library.so", "text, not code\n");
    for (const std::string& path : {dir + "/missing.so", dir + "/not-a-library.so", dir,
                                    std::string("libc.so.6")}) {  // a library without the entry
        EXPECT_EQ(load_client_entry(with_library(path)), nullptr) << path;
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace weblogon
