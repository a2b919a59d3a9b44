// What differs between the platforms the program runs on: path conventions and the few file
// operations whose semantics the program depends on. One implementation per platform, in
// platform-posix.cpp and platform-win32.cpp.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace weblogon::platform {

// The path separator, the root directory and the default directory for session status files.
extern const char kPathSeparator;
extern const char* const kRootDirectory;
extern const char* const kDefaultStatusDirectory;
// Characters that make a request-supplied name more than a bare file name.
extern const char* const kFileNameSpecials;

// Returns true when name, a bare file name, is one the platform reserves for a device (on
// Windows CON, NUL, COM1 and the like, with or without an extension); false otherwise.
bool is_device_name(std::string_view name);

// Prepares the process to write its response: a reader that goes away makes writes fail rather
// than end the process, so the request still finishes its work.
void keep_running_when_output_closes();

enum class PathState { exists, absent, access_denied };

// Tells whether path names an existing file or directory: exists, access_denied when the test
// was refused for lack of permission, absent on any other failure.
PathState probe_path(const std::string& path);

// Returns true when path names an existing directory.
bool is_directory(const std::string& path);

enum class CreateResult { created, exists, failed };

// Creates path as a new file, readable and writable by its owner only where the platform has
// such modes, and writes bytes into it in binary. Returns created once the whole file is written
// and closed; exists when a file of that name was already there; failed otherwise, when a write
// or the close failed after the file was made, removing it.
CreateResult create_new_file(const std::string& path, std::string_view bytes);

// Opens path for writing as text, replacing a file that is there, readable and writable by its
// owner only where the platform has such modes; a symbolic link at path is not followed.
// Returns the stream, or nullptr when the file cannot be opened (a file emptied by the open
// but not then given a stream is removed).
std::FILE* open_private_text_file(const std::string& path);

}  // namespace weblogon::platform
