// Test support, never installed: the real editor window over a simulated bus
// of three cables, to try the editor without hardware (scripts/demo.sh).
// With no argument the window stays open until it is closed; with a file
// name it scans once, saves a picture of the window there and exits
// (scripts/screenshot.sh runs it so under Xvfb).
#include "editor/main_window.h"

#include "tests/editor_test_util.h"
#include "sim/sim.h"

#include <QApplication>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>

#include <cstdio>
#include <string>

// Full malloc stacks, so the leak suppressions see the plugin's frames.
extern "C" __attribute__((used)) const char *__asan_default_options() { return "fast_unwind_on_malloc=0"; }

namespace {

sim::CableConfig cable(int bus, std::vector<int> ports, int speed, const std::string &uid) {
    sim::CableConfig config;
    config.bus = bus;
    config.ports = std::move(ports);
    config.speed = speed;
    config.uid = uid.empty() ? assp_mode::Bytes(8, 0) : assp_mode::Bytes(uid.begin(), uid.end());
    return config;
}

}  // namespace

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    if (argc > 2) {
        std::fprintf(stderr, "usage: %s [OUTPUT.png]\n", argv[0]);
        return 2;
    }

    sim::ScopedSimBus bus;
    bus->addCable(cable(1, {2, 3}, 3, "U7K2M9QX"));
    bus->addCable(cable(1, {4}, 2, ""));  // a blank cable: "Null"
    bus->addCable(cable(2, {1, 1}, 3, "UA3F8Z1C"));

    T7P_UID_Editor::MainWindow window;
    window.show();
    if (argc == 1) {
        std::fprintf(stderr, "editor demo: three simulated cables, no USB device is touched; "
                             "what is written stays in them until the window closes\n");
        return app.exec();
    }

    const QString output = QString::fromLocal8Bit(argv[1]);
    window.scanBtn->click();
    int status = 1;
    // Give the window system time to map and paint the window first.
    QTimer::singleShot(500, &app, [&] {
        if (window.grab().save(output, "PNG")) {
            status = 0;
        } else {
            std::fprintf(stderr, "cannot write %s\n", argv[1]);
        }
        app.quit();
    });
    app.exec();
    return status;
}
