#pragma once
// Shared bits of the tests of the JTAG engine and the flows built on it: a
// simulated bus with one cable, the FPGA model behind it, an opened engine,
// and recorders of what the engine reported.
#include "tests/fault_sweep.h"
#include "sim/fpga.h"
#include "jtag/jtag.h"
#include "tests/transport_test_util.h"
#include "common/quoting.h"

#include <gtest/gtest.h>

#include <QObject>

#include <cstdio>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace jtag_test {

using assp_mode::Bytes;
using transport_test::hx;

// What an engine emitted on its two signals, in order.
struct Reports {
    std::vector<std::pair<std::string, int>> progress;       // text, value
    std::vector<std::pair<sq::MsgData, int>> messages;       // record, mask
    std::vector<std::string> order;                          // "P text value" / "M level text"

    void attach(assp_mode::LibUSB &engine) {
        QObject::connect(&engine, &assp_mode::LibUSB::progressChanged, [this](QVariant t, QVariant v) {
            progress.emplace_back(t.toString().toStdString(), v.toInt());
            order.push_back("P " + progress.back().first + " " + std::to_string(progress.back().second));
        });
        QObject::connect(&engine, &assp_mode::LibUSB::msgChanged, [this](QVariant m, QVariant mask) {
            messages.emplace_back(m.value<sq::MsgData>(), mask.toInt());
            order.push_back("M " + std::to_string(messages.back().first.level) + " " + messages.back().first.msg);
        });
    }
    std::vector<int> progressValues() const {
        std::vector<int> v;
        for (const auto &p : progress)
            v.push_back(p.second);
        return v;
    }
    std::vector<std::string> messageTexts() const {
        std::vector<std::string> v;
        for (const auto &m : messages)
            v.push_back(m.first.msg);
        return v;
    }
};

// One simulated world: bus, cable, FPGA model and an engine of type E.
template <typename E = assp_mode::JTAG>
struct Bench {
    explicit Bench(sim::FpgaConfig config = {}) {
        cable = sim->addCable();
        fpga = std::make_shared<sim::FpgaModel>(config);
        cable->setTarget(fpga);
        reports.attach(engine);
    }
    // Opens the cable and forgets what the open did.
    void open() {
        EXPECT_TRUE(engine.open_device());
        sim->clearLog();
        cable->clearTranscript();
        console.clear();
    }
    // The cable parsed a clean stream and the device saw no violation.
    void expectClean() const {
        EXPECT_EQ(cable->errorsText(), "");
        EXPECT_EQ(fpga->violationsText(), "");
    }
    // OUT transfers on the command endpoint since the open.
    std::vector<Bytes> outs() const { return cable->outs(assp_mode::EP_COMMAND_OUT); }
    // Decoded events without TMS moves.
    std::vector<std::string> events() const { return cable->eventTexts(); }
    // Instructions the device loaded since the open, in order.
    std::vector<uint32_t> instructions() const {
        std::vector<uint32_t> v;
        for (const auto &e : cable->events())
            if (e.kind == sim::JtagEvent::Kind::Ir)
                v.push_back(static_cast<uint32_t>(e.tdiValue()));
        return v;
    }
    // Sleeps on the bus log, in seconds.
    std::vector<double> sleeps() const {
        std::vector<double> v;
        for (const auto &e : sim->log())
            if (e.kind == sim::BusEvent::Kind::Sleep)
                v.push_back(e.seconds);
        return v;
    }

    sim::ScopedSimBus sim;
    util::ConsoleCapture console;
    std::shared_ptr<sim::SimCable> cable;
    std::shared_ptr<sim::FpgaModel> fpga;
    E engine;
    Reports reports;
};

// Input files whose names a message must not show raw, in folder `dir`:
// missing, with a line break and a byte that is not UTF-8, or longer than
// any message should be; and present but bad (a data line that is not
// binary, a kind no reader knows, no data).
inline std::vector<std::string> oddlyNamedInputs(const std::string &dir) {
    std::string deep = dir;
    while (deep.size() < 5000)
        deep += "/sub";
    const std::vector<std::pair<std::string, const char *>> files = {
        {dir + "/line\nbreak\xFF.bin", nullptr},
        {deep + "/image.bin", nullptr},
        {dir + "/bad\ndata\xC3.fs", "//x\n0101x\n"},
        {dir + "/kind\n.txt", "hello"},
        {dir + "/empty\xFF\n.bin", ""},
    };
    std::vector<std::string> paths;
    for (const auto &[path, content] : files) {
        if (content) {
            // The bytes of the name as they stand (Qt would recode them).
            std::FILE *f = std::fopen(path.c_str(), "wb");
            EXPECT_NE(f, nullptr) << path;
            if (f) {
                std::fputs(content, f);
                std::fclose(f);
            }
        }
        paths.push_back(path);
    }
    return paths;
}

// A message about `file` names it once, quoted, and shows nothing raw: no
// control character, only valid UTF-8, and little beside the name.
inline void expectNamesFileOnce(const std::string &text, const std::string &file) {
    const std::string name = util::quotedPath(file);
    size_t count = 0;
    for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1))
        ++count;
    EXPECT_EQ(count, 1u) << text;
    const auto *p = reinterpret_cast<const unsigned char *>(text.data());
    for (size_t i = 0; i < text.size();) {
        const size_t len = p[i] < 0x80 ? 1 : util::utf8Length(p + i, text.size() - i);
        ASSERT_NE(len, 0u) << "not UTF-8 at " << i << ": " << text;
        EXPECT_FALSE(len == 1 && (p[i] < 0x20 || p[i] == 0x7F)) << "control byte at " << i << ": " << text;
        i += len;
    }
    EXPECT_LT(text.size(), name.size() + 400) << text;
}

// A fault-sweep world around a Bench.
template <typename E = assp_mode::JTAG>
struct SweepWorld : fault_sweep::World {
    explicit SweepWorld(sim::FpgaConfig config = {}) : bench(config) {}
    sim::SimCable &cable() override { return *bench.cable; }
    Bench<E> bench;
};

}  // namespace jtag_test
