#include "transport/startup.h"

#include "codes/base_transform.h"
#include "files/bitstream.h"
#include "common/errors.h"
#include "catalogue/init.h"
#include "codes/instructions.h"
#include "common/quoting.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace assp_mode {

namespace {
std::string g_abspath;
bool g_started = false;

// A program built outside this project has no data folder beside it unless
// its maker puts one there; without it the lists silently read as empty.
void tellWhenNoData() {
    std::error_code ec;
    if (std::filesystem::is_directory("data", ec))
        return;
    const std::string dir = std::filesystem::path(g_abspath).parent_path().string();
    std::fprintf(stderr,
                 "orvex-t7p: no data folder beside the program in %s: the SPI flash list, the device part "
                 "numbers and the SPI bridge designs read as empty\n",
                 util::quotedPath(dir).c_str());
    std::fflush(stderr);
}
}  // namespace

const std::string &ABSPATH() { return g_abspath; }

std::string programPath(const char *argv0) {
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec && !self.empty())
        return self.string();
    return argv0 ? std::string(argv0) : std::string();
}

void enterProgramDirectory(const std::string &path) {
    namespace fs = std::filesystem;
    // Must precede the directory change, since a relative path resolves against the current
    // directory: from /opt/app, "./bin/../tool" becomes /opt/app/tool.
    fs::path abs = fs::absolute(fs::path(path)).lexically_normal();
    g_abspath = abs.string();
    fs::path dir = abs.parent_path();
    std::error_code ec;
    fs::current_path(dir, ec);
    if (ec)
        throw util::IOError("cannot change to the program directory '" + dir.string() + "': " + ec.message());
}

void startup(const char *argv0) {
    if (g_started)
        return;
    enterProgramDirectory(programPath(argv0));
    tellWhenNoData();
    // Every relative path the modules read resolves against the program
    // directory from here on. The catalogue starts the conversions itself.
    sq::init();
    base_transform::init();
    bitstream::init();
    instructions::init();
    g_started = true;
}

}  // namespace assp_mode
