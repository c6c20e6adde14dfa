#pragma once
// Start-up of the library: fixes the program path, makes the program's
// directory the working directory, then initialises the sibling modules.
#include <string>

namespace assp_mode {

// The absolute, normalised path of the program file (empty before startup()).
const std::string &ABSPATH();

// The program's path: the running executable's real path, so a program
// started from PATH by a bare name still finds its data; `argv0` made
// absolute against the current directory when the real path is unknown.
std::string programPath(const char *argv0);

// Sets ABSPATH to `path` (made absolute and normalised) and changes the
// working directory to its directory. Throws util::IOError on failure.
void enterProgramDirectory(const std::string &path);

// The whole library start-up, once per process: enterProgramDirectory(
// programPath(argv0)), then the catalogue, conversions, file readers and
// instruction codes. A second call does nothing. Errors propagate. When the
// program's folder holds no data/ folder it says so once on standard error,
// naming what then reads as empty.
void startup(const char *argv0);

}  // namespace assp_mode
