// The SVF player.
#include "svf/svf_player.h"

#include "common/errors.h"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cmath>
#include <cstdio>

namespace assp_mode {

namespace {

// Plays an SVF file statement by statement on the JTAG chain. play reads and parses a line,
// playStatement turns it into scans, clock runs or TAP moves, and these are queued and sent in
// batches. A scan with an expected TDO is sent at once, because its answer must be compared before
// the next statement. The member state tracks the TAP: scans and runs require IDLE and come back
// to it, and only STATE walks move it, along the steps tabled here. play does not reset it, so a
// later file starts where the last one stopped.
struct Step {
    int from, to;
    uint8_t tms;
};

// The single-clock TAP transitions a STATE walk may take. None starts in
// Test-Logic-Reset.
constexpr std::array<Step, 30> STEPS = {{
    {TAP::IDLE, TAP::IDLE, 0},           {TAP::IDLE, TAP::DRSELECT, 1},
    {TAP::DRSELECT, TAP::DRCAPTURE, 0},  {TAP::DRSELECT, TAP::IRSELECT, 1},
    {TAP::DRCAPTURE, TAP::DREXIT1, 1},   {TAP::DRCAPTURE, TAP::DRSHIFT, 0},
    {TAP::DRSHIFT, TAP::DRSHIFT, 0},     {TAP::DRSHIFT, TAP::DREXIT1, 1},
    {TAP::DREXIT1, TAP::DRUPDATE, 1},    {TAP::DREXIT1, TAP::DRPAUSE, 0},
    {TAP::DRPAUSE, TAP::DRPAUSE, 0},     {TAP::DRPAUSE, TAP::DREXIT2, 1},
    {TAP::DREXIT2, TAP::DRSHIFT, 0},     {TAP::DREXIT2, TAP::DRUPDATE, 1},
    {TAP::DRUPDATE, TAP::DRSELECT, 1},   {TAP::DRUPDATE, TAP::IDLE, 0},
    {TAP::IRSELECT, TAP::RESET, 1},      {TAP::IRSELECT, TAP::IRCAPTURE, 0},
    {TAP::IRCAPTURE, TAP::IRSHIFT, 0},   {TAP::IRCAPTURE, TAP::IREXIT1, 1},
    {TAP::IRSHIFT, TAP::IRSHIFT, 0},     {TAP::IRSHIFT, TAP::IREXIT1, 1},
    {TAP::IREXIT1, TAP::IRUPDATE, 1},    {TAP::IREXIT1, TAP::IRPAUSE, 0},
    {TAP::IRPAUSE, TAP::IRPAUSE, 0},     {TAP::IRPAUSE, TAP::IREXIT2, 1},
    {TAP::IREXIT2, TAP::IRUPDATE, 1},    {TAP::IREXIT2, TAP::IRSHIFT, 0},
    {TAP::IRUPDATE, TAP::DRSELECT, 1},   {TAP::IRUPDATE, TAP::IDLE, 0},
}};

const Step *findStep(int from, int to) {
    for (const auto &s : STEPS)
        if (s.from == from && s.to == to)
            return &s;
    return nullptr;
}

std::string hex32(uint32_t v) {
    char b[12];
    std::snprintf(b, sizeof b, "%08" PRIX32, v);
    return b;
}

// The mask keeps the text to two digits, which the four-byte buffer holds.
std::string hex8(uint32_t v) {
    char b[4];
    std::snprintf(b, sizeof b, "%02" PRIX32, v & 0xFF);
    return b;
}

// RUNTEST clocks are queued in pieces of this many, so the queue stays
// bounded however long the run.
constexpr int64_t RUN_PIECE = int64_t{1} << 24;

}  // namespace

SvfPlayer::SvfPlayer() = default;

int SvfPlayer::tap_move(int next_state, bool send_at_once) {
    // The step starts from the member state, which stays unchanged, so a caller making several
    // moves must store each result before the next call.
    const Step *s = findStep(state, next_state);
    if (!s)
        throw util::ValueError("unknow state");
    const uint8_t clock[] = {CLOCK_TMS_CMD, 0x00, s->tms};
    queue(clock, send_at_once);
    return next_state;
}

void SvfPlayer::requireIdle(const Scene &scene, const char *what) const {
    if (scene.state != TAP::IDLE)
        throw SvfError(*scene.file, scene.line,
                       std::string(what) + " is played only in IDLE (scans start and end there), the TAP is in " +
                           std::string(scene.state >= 0 && scene.state < 16
                                           ? TAP::states[static_cast<size_t>(scene.state)]
                                           : "?") +
                           "; expected a STATE walk back to IDLE first");
}

uint32_t SvfPlayer::maskOf(const svf::Statement &st, Scene &scene) {
    // An absent MASK is that of the last scan of the same kind; each kind
    // has one length.
    auto &[mask, from] = st.kind == svf::Kind::Sir ? scene.sirMask : scene.sdrMask;
    if (st.mask) {
        mask = *st.mask;
        from = scene.line;
    }
    return mask;
}

void SvfPlayer::step(const svf::Statement &st, Scene &scene, bool send) {
    const std::string &file = *scene.file;
    const size_t line = scene.line;
    // " under MASK M", and the line it came from when it was not on this one.
    auto under = [&](const std::string &mask, const std::pair<uint32_t, size_t> &kept) {
        std::string t = " under MASK " + mask;
        if (!st.mask && kept.second)
            t += " (of line " + std::to_string(kept.second) + ")";
        return t;
    };
    switch (st.kind) {
    case svf::Kind::Skip:
    case svf::Kind::Quit: return;
    case svf::Kind::Sir: {
        requireIdle(scene, "SIR");
        const uint32_t mask = maskOf(st, scene) & 0xFF;
        if (!send)
            return;
        if (!st.tdo) {
            writeInst(static_cast<int>(st.tdi), false);
            return;
        }
        // The IR scan frame with its eight shift clocks captured.
        std::vector<uint8_t> frame = irFrame(static_cast<int>(st.tdi));
        frame[3] = SHIFT_BITS_LSB_READ_CMD;
        frame[6] = CLOCK_TMS_READ_CMD;
        queue(frame, true);
        const auto got = static_cast<uint32_t>(_read(1).value());
        if ((got ^ *st.tdo) & mask)
            throw SvfError(file, line,
                           "SIR read " + hex8(got) + ", expected TDO " + hex8(*st.tdo) +
                               under(hex8(mask), scene.sirMask));
        return;
    }
    case svf::Kind::Sdr: {
        requireIdle(scene, "SDR");
        const uint32_t mask = maskOf(st, scene);
        if (!send)
            return;
        std::vector<int> bytes = {static_cast<int>(st.tdi & 0xFF), static_cast<int>(st.tdi >> 8 & 0xFF),
                                  static_cast<int>(st.tdi >> 16 & 0xFF), static_cast<int>(st.tdi >> 24)};
        if (!st.tdo) {
            writeDR(std::move(bytes), false, false);
            return;
        }
        const uint32_t got = *writeDR(std::move(bytes));
        if ((got ^ *st.tdo) & mask)
            throw SvfError(file, line,
                           "SDR read " + hex32(got) + ", expected TDO " + hex32(*st.tdo) +
                               under(hex32(mask), scene.sdrMask));
        return;
    }
    case svf::Kind::Runtest: {
        requireIdle(scene, "RUNTEST");
        uint64_t clocks = st.count;
        if (st.seconds) {
            const double need = std::ceil(*st.seconds * 1e9 / static_cast<double>(period));
            if (!(need <= static_cast<double>(svf::MAX_RUNTEST_CLOCKS)))
                throw SvfError(file, line,
                               "RUNTEST time needs more than 2^32 clocks at the TCK period of " +
                                   std::to_string(period) + " ns");
            clocks = std::max(clocks, static_cast<uint64_t>(need));
        }
        if (!send)
            return;
        for (int64_t left = static_cast<int64_t>(clocks); left > 0; left -= RUN_PIECE) {
            run_tck(std::min(left, RUN_PIECE), false);
            if (send_buffer.size() > SEND_AT)
                _write();
        }
        return;
    }
    case svf::Kind::State: {
        // The whole walk is checked before its first clock is queued.
        int at = scene.state;
        for (int to : st.states) {
            if (!findStep(at, to))
                throw SvfError(file, line,
                               at == TAP::RESET
                                   ? std::string("unknow state: the step table has no step out of RESET")
                                   : "unknow state: no single TAP step from " +
                                         std::string(at >= 0 && at < 16 ? TAP::states[static_cast<size_t>(at)] : "?") +
                                         " to " + std::string(TAP::states[static_cast<size_t>(to)]));
            at = to;
        }
        if (send)
            for (int to : st.states)
                state = tap_move(to, false);
        scene.state = at;
        return;
    }
    }
}

void SvfPlayer::pass(svf::LineReader &lines, bool send) {
    Scene scene{&lines.path(), 0, state, {0xFF, 0}, {0xFFFFFFFF, 0}};
    svf::Statement st;
    std::string_view line;
    bool truncated = false;
    while (lines.next(line, truncated)) {
        scene.line = lines.lineNumber();
        svf::parseLine(line, truncated, lines.path(), scene.line, st);
        if (st.kind == svf::Kind::Quit)
            break;
        step(st, scene, send);
        if (send && send_buffer.size() > SEND_AT)
            _write();
    }
}

void SvfPlayer::play(const std::string &svf_file) {
    // Whatever was queued leaves when play ends; if it cannot, it is dropped
    // rather than left for the next operation to send.
    auto sendRest = [this] {
        if (send_buffer.empty())
            return;
        try {
            _write();
        } catch (...) {
            send_buffer.clear();
            throw;
        }
    };
    svf::LineReader lines(svf_file);
    // Every line is read and checked before the first one is played, so a
    // file refused anywhere sends nothing.
    pass(lines, false);
    lines.rewind();
    try {
        pass(lines, true);
    } catch (...) {
        try {
            sendRest();
        } catch (...) {
            // The first failure is the one to report.
        }
        throw;
    }
    sendRest();
}

}  // namespace assp_mode
