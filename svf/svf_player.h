#pragma once
// The SVF player: plays the subset of SVF that a 32-bit DR and an 8-bit IR
// chain of one device can honour (SIR, SDR with or without a TDO check,
// RUNTEST, STATE walks), refusing what would change how later scans are
// framed.
#include "jtag/jtag.h"
#include "svf/svf_reader.h"

#include <string>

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

    // Plays the file's lines in order until its end or a QUIT statement.
    // The first failure ends it: SvfError naming the line, util::IOError
    // for the file or the cable. Whatever was queued is sent before it
    // returns or fails; the queue is sent whenever it passes SEND_AT bytes.
    void play(const std::string &svf_file);

    static constexpr size_t SEND_AT = 64 * 1024;

private:
    void playStatement(const svf::Statement &st, size_t line);
    void requireIdle(const char *what, size_t line) const;
};

}  // namespace assp_mode
