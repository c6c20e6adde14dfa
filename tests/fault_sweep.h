#pragma once
// The fault sweep: run a flow once to count its transfers, then once per
// transfer k with transfer k failing (a time-out; then the cable unplugged
// at k). Every faulty run must end, within the read bound, with a clear
// error or the flow's own failure report, and never report success.
//
// The one exception is a fault the transport absorbs by design: the drain
// of stale replies never fails, so a fault in a drain transfer (an OUT that
// ends in 8B and the count read after it, when nothing was then read from the
// data endpoint) may leave the flow to succeed, but only when it ends exactly
// as the clean run did. A read sent with its own 8B, as bridge reads are,
// reads data after its count and is no drain.
#include "transport/assp_mode.h"
#include "sim/sim.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace fault_sweep {

// A fresh world for one run: the simulated bus with an opened engine.
struct World {
    virtual ~World() = default;
    virtual sim::SimCable &cable() = 0;
    // Runs the flow: true when it reports success, false when it reports a
    // failure by its own means; an error is thrown.
    virtual bool flow() = 0;
    // What the run left behind (device state, results), compared with the
    // clean run when an absorbed fault let the flow succeed.
    virtual std::string fingerprint() { return {}; }
};
using Factory = std::function<std::unique_ptr<World>()>;

enum class Fault { Timeout, Unplug };
inline const char *faultName(Fault f) { return f == Fault::Timeout ? "time-out" : "unplug"; }

struct Summary {
    size_t transfers = 0;    // of the clean run
    size_t errors = 0;       // runs ended by an error
    size_t failures = 0;     // runs ended by the flow's own failure report
    size_t absorbed = 0;     // drain faults absorbed, same outcome as clean
};

namespace detail {
// Transfers (1-based from the flow's first) that belong to a drain: an OUT
// ending in 8B and the reads up to the next OUT, none of them a data read.
// An entry of the transcript may stand for several identical reads (repeats).
inline std::vector<bool> drainTransfers(const std::vector<sim::Transfer> &t, size_t first) {
    size_t count = 0;
    for (const auto &x : t)
        count += x.repeats;
    std::vector<bool> drain(count + 1, false);
    auto mark = [&](size_t from, size_t to) {
        for (size_t i = from; i < to; ++i)
            for (size_t r = 0; r < t[i].repeats; ++r)
                if (t[i].number + r >= first && t[i].number + r - first + 1 < drain.size())
                    drain[t[i].number + r - first + 1] = true;
    };
    size_t i = 0;
    while (i < t.size()) {
        const auto &x = t[i];
        size_t end = i + 1;
        while (end < t.size() && !t[end].out)
            ++end;
        const bool endsIn8B = x.out && x.endpoint == assp_mode::EP_COMMAND_OUT && !x.data.empty() &&
                              x.data.back() == assp_mode::SEND_READ_DATA_CMD;
        bool readsData = false;
        for (size_t k = i + 1; k < end; ++k)
            readsData |= t[k].endpoint == assp_mode::EP_DATA_IN;
        if (endsIn8B && !readsData)
            mark(i, end);
        i = end;
    }
    return drain;
}
}  // namespace detail

inline Summary sweep(const Factory &make) {
    Summary s;
    std::string cleanPrint;
    std::vector<bool> drain;
    {
        auto w = make();
        const size_t before = w->cable().transferCount();
        const size_t logged = w->cable().transcript().size();
        EXPECT_TRUE(w->flow()) << "the clean run must succeed";
        s.transfers = w->cable().transferCount() - before;
        cleanPrint = w->fingerprint();
        const auto &t = w->cable().transcript();
        drain = detail::drainTransfers(std::vector<sim::Transfer>(t.begin() + static_cast<long>(logged), t.end()),
                                       before + 1);
    }
    EXPECT_GT(s.transfers, 0u);
    const auto bound = assp_mode::readWaitLimit() + std::chrono::seconds(2);
    for (Fault fault : {Fault::Timeout, Fault::Unplug}) {
        for (size_t k = 1; k <= s.transfers; ++k) {
            SCOPED_TRACE(std::string(faultName(fault)) + " at transfer " + std::to_string(k) + " of " +
                         std::to_string(s.transfers));
            auto w = make();
            if (fault == Fault::Timeout) {
                sim::FaultRule r;
                r.skip = k - 1;
                r.times = 1;
                r.status = sim::Status::Timeout;
                w->cable().addFault(r);
            } else {
                w->cable().disconnectAfter(k - 1);
            }
            const auto start = std::chrono::steady_clock::now();
            bool threw = false, ok = false;
            std::string what;
            try {
                ok = w->flow();
            } catch (const std::exception &e) {
                threw = true;
                what = e.what();
            }
            EXPECT_LT(std::chrono::steady_clock::now() - start, bound) << "the run must end within the read bound";
            if (threw) {
                EXPECT_FALSE(what.empty()) << "an error needs a text";
                ++s.errors;
            } else if (!ok) {
                ++s.failures;
            } else {
                const bool absorbable = k < drain.size() && drain[k];
                EXPECT_TRUE(absorbable) << "reported success with transfer " << k << " failing";
                EXPECT_EQ(w->fingerprint(), cleanPrint) << "an absorbed fault must not change the outcome";
                ++s.absorbed;
            }
        }
    }
    return s;
}

}  // namespace fault_sweep
