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
// Characters that make a request-supplied name (a capture file's) more than a bare file name:
// the path characters of every platform the program runs on.
extern const char* const kFileNameSpecials;
// Characters that would lead a name the program builds (a status file's) out of its directory on
// this platform: "/" on POSIX, where "\" is an ordinary character; "/", "\" and ":" on Windows.
extern const char* const kPathSpecials;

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
// such modes, and writes bytes into it in binary. Returns created once the file holds all of
// bytes and is closed; exists when a file of that name was already there; failed, with errno
// telling why, when it cannot be created, or when a write or the close fails (a full disk), in
// which case the file is removed again.
CreateResult create_new_file(const std::string& path, std::string_view bytes);

// Writes text, as text, into a new file of its own in directory (which ends in a separator),
// readable and writable by its owner only where the platform has such modes, then renames it to
// name there. Whatever had that name (a file, a link of any kind, a pipe) is replaced without
// being opened, and a reader sees the old file or the whole new one. Returns true once the file
// is in place; false, with errno telling why and leaving nothing behind, when it cannot be made,
// written or renamed.
bool replace_private_text_file(const std::string& directory, const std::string& name,
                               std::string_view text);

// Returns true when file, an open stream, reads a regular file (not a directory or a device).
bool is_regular_file(std::FILE* file);

}  // namespace weblogon::platform
