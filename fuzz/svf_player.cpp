// Plays arbitrary text as an SVF file on the sink backend. Play may only
// succeed or fail with SvfError naming the file and the line; either way
// nothing may stay queued and the player's TAP state must be a real state.
// Anything else aborts.
#include "common/quoting.h"
#include "sim/sink.h"
#include "svf/svf_player.h"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void require(bool ok) {
    if (!ok)
        std::abort();
}

struct World {
    sim::ScopedSinkBus sink;
    assp_mode::SvfPlayer player;
    std::string path = "/tmp/fuzz_svf_player." + std::to_string(::getpid()) + ".svf";
    World() { require(player.open_device() != nullptr); }
    ~World() { std::remove(path.c_str()); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static World w;
    std::FILE *f = std::fopen(w.path.c_str(), "wb");
    require(f != nullptr);
    require(std::fwrite(data, 1, size, f) == size);
    std::fclose(f);

    w.player.state = assp_mode::TAP::IDLE;
    try {
        w.player.play(w.path);
    } catch (const assp_mode::SvfError &e) {
        require(e.line() >= 1);
        require(e.file() == w.path);
        const std::string where = util::quotedPath(w.path) + ", line " + std::to_string(e.line()) + ": ";
        require(std::string(e.what()).rfind(where, 0) == 0);
    }
    require(w.player.send_buffer.empty());
    require(w.player.state >= 0 && w.player.state < 16);
    return 0;
}
