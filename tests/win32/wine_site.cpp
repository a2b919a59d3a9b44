// Installing weblogon.exe on the Wine prefix's drive C: and running it there.
#include "tests/win32/wine_site.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace wine {

namespace {

namespace fs = std::filesystem;

// The prefix's drive C: and the directory on it under which each test installs the program.
const std::string kPrefix = WEBLOGON_WINEPREFIX;
const std::string kDriveC = kPrefix + "/drive_c";
// Each Site makes its own mkdtemp directory under this one, so tests that share the prefix do not
// meet in the same directory, and every Windows path C:\... the program sees maps under kDriveC.
constexpr const char* kTestsDirectory = "weblogon-tests";

// Wine's console output is of no use to the tests; Mono, Gecko and menu entries are not wanted.
constexpr const char* kWineDebug = "WINEDEBUG=-all";
// An empty value disables mscoree and mshtml, so Wine does not offer to install Mono or Gecko; "d"
// disables winemenubuilder.exe, so no menu entries are made in the prefix.
constexpr const char* kWineOverrides = "WINEDLLOVERRIDES=mscoree,mshtml=;winemenubuilder.exe=d";

// Wine's first run after a change to the prefix updates it, which can take a while.
constexpr std::chrono::seconds kRunLimit{90};

// Changes every '/' to '\\' and nothing else, e.g. "weblogon-tests/exe-Ab3xYz" becomes
// "weblogon-tests\exe-Ab3xYz"; it does not add a drive or resolve "..".
std::string windows_separators(std::string path) {
    for (char& c : path)
        if (c == '/') c = '\\';
    return path;
}

// Builds Wine's whole environment instead of inheriting the test's, so only PATH, HOME (falling
// back to "/" when unset), the prefix, the debug and override settings and then extra reach the
// program.
std::vector<std::string> wine_environment(const std::vector<std::string>& extra) {
    const char* home = std::getenv("HOME");
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + std::string(home ? home : "/"),
                                    "WINEPREFIX=" + kPrefix, kWineDebug, kWineOverrides};
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

}  // namespace

// Checks the configured Windows build directory first, then that the Wine binary exists and is
// executable; the empty string means both hold.
std::string unavailable_reason() {
    if (std::string(WEBLOGON_WIN32_DIR).empty())
        return "no Windows build was given: configure this build with "
               "-DWEBLOGON_WIN32_DIR=<the MinGW build tree> (make test does)";
    if (std::string(WEBLOGON_WINE).empty() || ::access(WEBLOGON_WINE, X_OK) != 0)
        return "Wine is not installed: scripts/install-deps.sh win32 installs it, then "
               "configure this build again";
    return {};
}

std::string win32_dir() {
    return WEBLOGON_WIN32_DIR;
}

// Accepts only an absolute path on drive C, in either letter case: "c:\a\b.txt" becomes kDriveC +
// "/a/b.txt". A relative "C:x" fails the ":\\" comparison and throws, as does any string shorter
// than 3 characters.
std::string unix_path_of_drive_c(const std::string& windows_path) {
    if (windows_path.size() < 3 || (windows_path[0] != 'C' && windows_path[0] != 'c') ||
        windows_path.compare(1, 2, ":\\") != 0)
        throw std::invalid_argument("not a path on drive C: " + windows_path);
    std::string rest = windows_path.substr(3);
    for (char& c : rest)
        if (c == '\\') c = '/';
    return kDriveC + "/" + rest;
}

// The executable is checked before any directory is made, so a missing build leaves nothing
// behind.
Site::Site(const std::string& tag) {
    std::string exe = win32_dir() + "/bin/weblogon.exe";
    if (!fs::exists(exe)) throw std::runtime_error(exe + " is missing: build it with make win32");
    fs::path base = fs::path(kDriveC) / kTestsDirectory;
    fs::create_directories(base);
    std::string pattern = (base / (tag + "-XXXXXX")).string();
    // mkdtemp replaces the XXXXXX in pattern's own buffer, which is why pattern then names the new
    // directory.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp " + pattern);
    unix_dir_ = pattern;
    // For example .../drive_c/weblogon-tests/exe-Ab3xYz becomes C:\weblogon-tests\exe-Ab3xYz.
    windows_dir_ = "C:\\" + windows_separators(fs::relative(unix_dir_, kDriveC).string());
    fs::copy_file(exe, unix_path("weblogon.exe"));
}

Site::~Site() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    fs::remove_all(unix_dir_, ignored);
}

std::string Site::unix_path(const std::string& name) const {
    return name.empty() ? unix_dir_ : unix_dir_ + "/" + name;
}

std::string Site::windows_path(const std::string& name) const {
    return name.empty() ? windows_dir_ : windows_dir_ + "\\" + windows_separators(name);
}

void Site::write(const std::string& name, const std::string& bytes) const {
    testsupport::write_file(unix_path(name), bytes);
}

void Site::install_client_library(const std::string& library) const {
    fs::copy_file(library, unix_path("CCLAPI32.dll"), fs::copy_options::overwrite_existing);
}

testsupport::ProcessResult Site::run(const Run& run) const {
    testsupport::ProcessSetup setup;
    setup.argv = {WEBLOGON_WINE};
    // Without windows_env the program starts directly as "wine C:\...\weblogon.exe args". With
    // windows_env {"TMP=", "TEMP=C:\t"} and args {"x"}, the line is "set TMP=&& set TEMP=C:\t&&
    // C:\...\weblogon.exe x". The "&&" directly after each value keeps a trailing blank out of
    // that variable, which cmd.exe would otherwise keep.
    if (run.windows_env.empty()) {
        setup.argv.push_back(windows_path("weblogon.exe"));
        setup.argv.insert(setup.argv.end(), run.args.begin(), run.args.end());
    } else {
        // cmd /c "set A=1&& set B=&& C:\...\weblogon.exe args": each "set" changes the
        // environment that cmd.exe hands on, and the program's exit status is cmd's.
        std::string line;
        for (const std::string& assignment : run.windows_env) line += "set " + assignment + "&& ";
        line += windows_path("weblogon.exe");
        for (const std::string& arg : run.args) line += " " + arg;
        setup.argv.insert(setup.argv.end(), {"cmd", "/c", line});
    }
    setup.env = wine_environment(run.env);
    setup.input = run.input;
    // Relative names such as "replay.txt" or "captures\req.txt" in a run resolve inside the site
    // directory.
    setup.cwd = unix_dir_;
    setup.timeout = kRunLimit;
    return testsupport::run_process(setup);
}

testsupport::ProcessResult run_program(const std::string& program,
                                       const std::vector<std::string>& args) {
    testsupport::ProcessSetup setup;
    // Unlike Site::run, it sets no working directory and passes no extra environment.
    setup.argv = {WEBLOGON_WINE, program};
    setup.argv.insert(setup.argv.end(), args.begin(), args.end());
    setup.env = wine_environment({});
    setup.timeout = kRunLimit;
    return testsupport::run_process(setup);
}

// For example "a\nb" gives "a\r\nb". A "\r\n" already in text becomes "\r\r\n", so text should
// hold bare "\n".
std::string crlf(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

}  // namespace wine
