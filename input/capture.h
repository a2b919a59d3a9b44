// Capturing a request: a form field "INPUTDEBUGFILE" asks for the raw input (without that field)
// to be written to a file, so that it can be replayed at a console later. Because the input
// holds the user's password and the name comes from the request, a file is written only into
// the directory that the deployer names in INPUTDEBUGDIR, and only under a bare file name.
#pragma once

#include <string>

#include "common/environment.h"
#include "common/log.h"

namespace weblogon {

// Removes the capture field from input: the input ends at the first "&INPUTDEBUGFILE"; when an
// "=" follows, the name runs from it to the next "&" (or the end), and the text from that "&" on
// stays in the input. Returns the capture file name, raw, or "" when there is none.
std::string take_capture_field(std::string& input);

// Returns true when name can be used as a capture file name: 1 to 95 characters, no path
// separator or other character that leads out of a directory, no NUL byte (which would cut the
// name the file system sees), not starting with ".", not a device's name.
bool is_capture_file_name(const std::string& name);

// Writes input, as text with no line end added, to the file name in the directory that
// INPUTDEBUGDIR names: into a new file, readable by its owner only, renamed over whatever had
// that name (a file, a link, a pipe), which is never opened. Returns true when the file is in
// place; false, leaving nothing, when the name is empty or not a capture file name, when
// INPUTDEBUGDIR is unset or names no directory, or when the file cannot be written.
// Each refusal of a name that is not empty is one line on log, with why.
bool write_capture_file(const std::string& name, const std::string& input, const Environment& env,
                        Log& log);

}  // namespace weblogon
