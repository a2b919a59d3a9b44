// A whole accepted logon, with a capture, run again and again with the k-th file operation failing
// (k = 1, 2, ... until a run meets no failure): every run must answer with a whole page, and no
// file may be left half written. The operations are the C library calls through which the
// program makes and writes files, wrapped at link time (-Wl,--wrap, see CMakeLists.txt), so that
// the program's own code runs unchanged against a failing disk.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "common/fatal.h"
#include "common/limits.h"
#include "driver/request.h"
#include "gateway/fake_entry_test.h"
#include "tests/support/process.h"

namespace {

// What the wrapped calls do while a run is armed.
enum class Fault {
    fail,        // the k-th operation fails (a write with ENOSPC, anything else with EIO)
    short_write  // the k-th operation, when it is a write, writes half of its bytes
};

struct Injector {
    bool armed = false;
    Fault fault = Fault::fail;
    int fail_at = 0;     // the operation to fail, counted from 1
    int operations = 0;  // operations counted in the armed run
    bool injected = false;

    // Counts one operation; returns true when this one is to fail.
    bool hit() {
        if (!armed || ++operations != fail_at) return false;
        injected = true;
        return true;
    }
};

Injector injector;

}  // namespace

// The wrappers: --wrap=NAME sends the program's calls of NAME here and __real_NAME to the C
// library. A call that fails sets errno as the C library would.
extern "C" {
int __real_open(const char* path, int flags, ...);
ssize_t __real_write(int fd, const void* buffer, size_t count);
int __real_close(int fd);
std::FILE* __real_fopen(const char* path, const char* mode);
std::FILE* __real_fdopen(int fd, const char* mode);
size_t __real_fwrite(const void* buffer, size_t size, size_t count, std::FILE* stream);
int __real_fclose(std::FILE* stream);
int __real_mkostemp(char* path_template, int flags);
int __real_rename(const char* from, const char* to);

int __wrap_mkostemp(char* path_template, int flags) {
    if (injector.hit()) {
        errno = EIO;
        return -1;
    }
    return __real_mkostemp(path_template, flags);
}

int __wrap_rename(const char* from, const char* to) {
    if (injector.hit()) {
        errno = EIO;
        return -1;
    }
    return __real_rename(from, to);
}

int __wrap_open(const char* path, int flags, ...) {
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0) {
        va_list args;
        va_start(args, flags);
        mode = static_cast<mode_t>(va_arg(args, int));
        va_end(args);
    }
    if (injector.hit()) {
        errno = EIO;
        return -1;
    }
    return __real_open(path, flags, mode);
}

ssize_t __wrap_write(int fd, const void* buffer, size_t count) {
    if (injector.hit()) {
        if (injector.fault == Fault::short_write && count > 1)
            return __real_write(fd, buffer, count / 2);
        errno = ENOSPC;
        return -1;
    }
    return __real_write(fd, buffer, count);
}

int __wrap_close(int fd) {
    bool fail = injector.hit();
    int result = __real_close(fd);  // the descriptor is gone even when close reports an error
    if (fail && injector.fault == Fault::fail) {
        errno = EIO;
        return -1;
    }
    return result;
}

std::FILE* __wrap_fopen(const char* path, const char* mode) {
    if (injector.hit() && injector.fault == Fault::fail) {
        errno = EIO;
        return nullptr;
    }
    return __real_fopen(path, mode);
}

std::FILE* __wrap_fdopen(int fd, const char* mode) {
    if (injector.hit() && injector.fault == Fault::fail) {
        errno = ENOMEM;
        return nullptr;
    }
    return __real_fdopen(fd, mode);
}

size_t __wrap_fwrite(const void* buffer, size_t size, size_t count, std::FILE* stream) {
    if (injector.hit()) {
        if (injector.fault == Fault::short_write && size == 1 && count > 1)
            return __real_fwrite(buffer, 1, count / 2, stream);
        if (injector.fault == Fault::fail) {
            errno = ENOSPC;
            return 0;
        }
    }
    return __real_fwrite(buffer, size, count, stream);
}

int __wrap_fclose(std::FILE* stream) {
    bool fail = injector.hit();
    int result = __real_fclose(stream);  // the stream is gone even when fclose reports an error
    if (fail && injector.fault == Fault::fail) {
        errno = EIO;
        return EOF;
    }
    return result;
}
}

namespace weblogon {
namespace {

namespace fs = std::filesystem;

// More operations than any logon makes: the loop stops long before, when a run meets no failure.
constexpr int kMaxOperations = 200;

constexpr std::string_view kHeader = "Content-type: text/html\n\n";
constexpr std::string_view kPageEnd = "END\n";
constexpr std::string_view kErrorPageEnd = "</body></html>\n";
constexpr std::string_view kCaptured = "CICSUSER=ann&CICSPW=pw&CICSCLIENT=C1&CICSSYS=SYS";

EciEntry accepting_client(const Environment&, Log&) {
    testing_fake::fake_call() = {};
    testing_fake::fake_call().result = "00000";
    return testing_fake::fake_entry;
}

std::map<std::string, std::string> files_in(const fs::path& dir) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(dir))
        files[entry.path().string()] = testsupport::read_file(entry.path().string());
    return files;
}

class RequestFaults : public ::testing::TestWithParam<Fault> {
  protected:
    void SetUp() override {
        old_cwd_ = fs::current_path();
        dir_ = testsupport::make_temp_dir("faults");
        fs::current_path(dir_);
        testsupport::write_file("credinqy.htm", "file=&CICSSTATUSFILE;\nEND\n");
        testsupport::write_file("logon.htm", "msg=&ERRMSG;\nEND\n");
        fs::create_directory("status");
        fs::create_directory("capture");
        invocation_.load_client = accepting_client;
        invocation_.env.request_method = "GET";
        invocation_.env.query_string = std::string(kCaptured) + "&INPUTDEBUGFILE=cap.txt";
        invocation_.env.cicstemp = "status";
        invocation_.env.inputdebugdir = "capture";
    }
    void TearDown() override {
        injector = {};
        fs::current_path(old_cwd_);
        fs::remove_all(dir_);
    }

    // Runs the logon with the k-th operation faulty; returns its exit status and page.
    std::pair<int, std::string> run(Fault fault, int k) {
        fs::remove_all("status");
        fs::remove_all("capture");
        fs::create_directory("status");
        fs::create_directory("capture");
        StringOutput out;
        injector = {.armed = true, .fault = fault, .fail_at = k};
        int status = run_request(invocation_, out);
        injector.armed = false;
        return {status, out.text()};
    }

    std::filesystem::path old_cwd_;
    std::string dir_;
    Invocation invocation_;
};

TEST_P(RequestFaults, EveryRunEndsInAWholePageAndLeavesNoHalfFile) {
    // A run with no fault gives the status file's bytes.
    auto [clean_status, clean_page] = run(GetParam(), 0);
    ASSERT_EQ(clean_status, 0) << clean_page;
    auto clean_files = files_in("status");
    ASSERT_EQ(clean_files.size(), 1u) << clean_page;
    const std::string status_bytes = clean_files.begin()->second;
    ASSERT_EQ(status_bytes.size(), kStatusHeaderLength);
    ASSERT_EQ(testsupport::read_file("capture/cap.txt"), kCaptured);

    int k = 1;
    for (; k <= kMaxOperations; ++k) {
        auto [status, page] = run(GetParam(), k);
        if (!injector.injected) break;  // fewer than k operations: every one has been failed
        SCOPED_TRACE("operation " + std::to_string(k) + " of the run faulty");

        // A whole page: the header, then the template down to its end, or an error page.
        ASSERT_TRUE(page.starts_with(kHeader)) << page;
        if (status == kExitOk) {
            EXPECT_TRUE(page.ends_with(kPageEnd)) << page;
        } else {
            EXPECT_EQ(status, kExitMissingTemplate) << page;
            EXPECT_TRUE(page.ends_with(kErrorPageEnd)) << page;
        }

        // Each status file is whole, and a rendered page names it; an error page in its place
        // (the template could not be opened after the session was made) leaves none; a page
        // names no file but that.
        auto files = files_in("status");
        EXPECT_LE(files.size(), status == kExitOk ? 1u : 0u);
        for (const auto& [name, bytes] : files) {
            EXPECT_EQ(bytes, status_bytes) << name;
            if (status == kExitOk) {
                EXPECT_NE(page.find("file=" + name + "\n"), std::string::npos) << page;
            }
        }
        if (files.empty()) {
            EXPECT_EQ(page.find("file=status"), std::string::npos) << page;
        }

        // The capture is whole or not there, and nothing of a write in progress is left.
        for (const auto& [name, bytes] : files_in("capture")) {
            EXPECT_EQ(name, "capture/cap.txt");
            EXPECT_EQ(bytes, kCaptured) << name;
        }
    }
    EXPECT_GT(k, 3) << "too few operations were counted: are the wrappers linked in?";
    EXPECT_LE(k, kMaxOperations) << "the runs never stopped meeting failures";
}

INSTANTIATE_TEST_SUITE_P(Faults, RequestFaults, ::testing::Values(Fault::fail, Fault::short_write),
                         [](const auto& info) {
                             return info.param == Fault::fail ? "Failing" : "ShortWrite";
                         });

}  // namespace
}  // namespace weblogon
