#pragma once
// The SVF player: plays the subset of SVF that a 32-bit DR and an 8-bit IR
// chain of one device can honour (SIR, SDR with or without a TDO check,
// RUNTEST, STATE walks), passes over the statements that change nothing
// here (FREQUENCY, TRST, empty headers and trailers, ENDIR/ENDDR IDLE) and
// refuses everything else.
#include "jtag/jtag.h"
#include "svf/svf_reader.h"

#include <string>
#include <utility>

namespace assp_mode {

using svf::SvfError;

class SvfPlayer : public JTAG {
    Q_OBJECT
public:
    SvfPlayer();

    // The TAP state the player holds the chain in; STATE walks change it.
    int state = TAP::IDLE;
    // Kept for callers; no statement reads or changes them.
    std::string smask = "FFFFFFFF";
    std::string mask = "FFFFFFFF";

    // Queues the one clock from `state` to `next_state` and sends when
    // asked; returns `next_state` and leaves `state` alone. util::ValueError
    // "unknow state" for a pair that is not one TAP step, nothing queued.
    int tap_move(int next_state, bool send_at_once = true);

    // Checks the whole file, then plays its lines in order until its end or
    // a QUIT statement. Every statement is read and checked, with the TAP
    // state its STATE walks lead to, before the first one is queued: a
    // refused line anywhere sends nothing and leaves the queue as it was.
    // Playing, only a TDO compare, the cable, or a file changed since the
    // check (each 64 KiB is compared before a statement of it is queued)
    // can fail. The first failure ends it: SvfError naming the file and the
    // line, util::IOError for the file or the cable. Once playing has begun,
    // whatever was queued is sent before it returns or fails; the queue is
    // sent whenever it passes SEND_AT bytes. Memory does not grow with the
    // file, but for 8 bytes of digest per 64 KiB.
    void play(const std::string &svf_file);

    static constexpr size_t SEND_AT = 64 * 1024;

private:
    // Where a pass through the file stands.
    struct Scene {
        const std::string *file;
        size_t line;
        int state;  // the TAP state the lines so far lead to
        // The MASK that scans of each kind use when they give none, and the
        // line that gave it (0: none did).
        std::pair<uint32_t, size_t> sirMask, sdrMask;
    };
    // One pass through the file: checks only, or checks and plays.
    void pass(svf::LineReader &lines, bool send);
    void step(const svf::Statement &st, Scene &scene, bool send);
    void requireIdle(const Scene &scene, const char *what) const;
    static uint32_t maskOf(const svf::Statement &st, Scene &scene);
};

}  // namespace assp_mode
