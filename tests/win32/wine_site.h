// For the Windows tests: weblogon.exe installed into a directory of its own on drive C: of the
// shared Wine prefix, as a deployer would install it into a CGI directory, and run there under
// Wine with the environment, standard input and arguments a test gives.
#pragma once

#include <string>
#include <vector>

#include "tests/support/process.h"

namespace wine {

// Returns why the Windows tests cannot run on this machine, or "" when they can: the native build
// was not given the Windows build's directory, or Wine is not installed.
std::string unavailable_reason();

// Returns the Windows build tree (weblogon.exe and CCLAPI32.dll in bin/, the fake libraries in
// fakes/); "" when none was given (see unavailable_reason).
std::string win32_dir();

// Returns the Unix path of path on the prefix's drive C: ("C:\x" or "c:\x"). Throws
// std::invalid_argument for a relative path or one on another drive.
std::string unix_path_of_drive_c(const std::string& windows_path);

// What one run of the program gets.
struct Run {
    std::vector<std::string> env =
        {};  // "NAME=value": put into the program's environment through Wine
    // "NAME=value" set, "NAME=" removed, inside Windows before the program starts: for the
    // variables Wine does not take from the Unix environment (TMP, TEMP). Such a run starts the
    // program through cmd.exe.
    std::vector<std::string> windows_env = {};
    std::string input = {};              // standard input, then end of file
    std::vector<std::string> args = {};  // after the program's name; no blanks or cmd.exe specials
};

// A fresh directory C:\weblogon-tests\<tag>-XXXXXX holding a copy of weblogon.exe, removed with
// everything in it when the object goes. It is the working directory of every run.
class Site {
  public:
    // Throws std::runtime_error when weblogon.exe is not in the Windows build.
    explicit Site(const std::string& tag);
    ~Site();
    Site(const Site&) = delete;
    Site& operator=(const Site&) = delete;

    // Return the Unix and the Windows path of name in the directory (the directory itself for
    // ""). Cannot fail.
    std::string unix_path(const std::string& name = "") const;
    std::string windows_path(const std::string& name = "") const;

    // Writes bytes, exactly, into the file name in the directory. Throws std::runtime_error when
    // the file cannot be written.
    void write(const std::string& name, const std::string& bytes) const;
    // Copies the Unix file library into the directory as CCLAPI32.dll, replacing one there.
    // Throws std::filesystem::filesystem_error when it cannot be copied.
    void install_client_library(const std::string& library) const;

    // Runs weblogon.exe under Wine in the directory and returns what it did (killed after a time
    // limit). Throws std::runtime_error when Wine cannot be started.
    testsupport::ProcessResult run(const Run& run) const;

  private:
    std::string unix_dir_;
    std::string windows_dir_;
};

// Runs the Windows program at the Unix path program under Wine, with args, and returns what it
// did (killed after a time limit). Throws std::runtime_error when Wine cannot be started.
testsupport::ProcessResult run_program(const std::string& program,
                                       const std::vector<std::string>& args = {});

// Returns text with every "\n" as "\r\n": what a Windows text stream writes for it.
std::string crlf(const std::string& text);

}  // namespace wine
