// What differs between the platforms the program runs on: path conventions and the few file
// operations whose semantics the program depends on. One implementation per platform, in
// platform-posix.cpp and platform-win32.cpp.
#pragma once

#include <string>
#include <string_view>

namespace weblogon::platform {

// The path separator, the root directory and the default directory for session status files.
extern const char kPathSeparator;
extern const char* const kRootDirectory;
extern const char* const kDefaultStatusDirectory;
// Characters that make a request-supplied name more than a bare file name.
extern const char* const kFileNameSpecials;

enum class PathState { exists, absent, access_denied };

// Tells whether path names an existing file or directory: exists, access_denied when the test
// was refused for lack of permission, absent on any other failure.
PathState probe_path(const std::string& path);

// Returns true when path names an existing directory.
bool is_directory(const std::string& path);

enum class CreateResult { created, exists, failed };

// Creates path as a new file, readable and writable by its owner only where the platform has
// such modes, and writes bytes into it in binary. Returns created once the file exists (even if
// a write then failed), exists when a file of that name was already there, failed otherwise.
CreateResult create_new_file(const std::string& path, std::string_view bytes);

}  // namespace weblogon::platform
