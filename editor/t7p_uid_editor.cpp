#include "editor/t7p_uid_editor.h"

#include "editor/main_window.h"
#include "transport/startup.h"

#include <QApplication>

#include <cstdio>
#include <exception>

namespace T7P_UID_Editor {

namespace {

std::string g_abspath;

// Returns the failure status so that callers can report and leave in one statement.
int report(const char *stage, const char *text) {
    std::fprintf(stderr, "T7P_UID_Editor: %s: %s\n", stage, text);
    std::fflush(stderr);
    return 1;
}

}  // namespace

const std::string &ABSPATH() { return g_abspath; }

int start(int &argc, char **argv) {
    const char *argv0 = argc > 0 ? argv[0] : nullptr;
    try {
        // Every relative path later on (data files, settings) resolves
        // against the program's own directory, so enter it first.
        assp_mode::enterProgramDirectory(assp_mode::programPath(argv0));
        g_abspath = assp_mode::ABSPATH();
        assp_mode::startup(argv0);
    } catch (const std::exception &e) {
        return report("start-up failed", e.what());
    } catch (...) {
        return report("start-up failed", "unknown error");
    }
    return main(argc, argv);
}

int main(int &argc, char **argv) {
    try {
        // Must exist before any widget and is destroyed after the window. It keeps the reference
        // to argc.
        QApplication app(argc, argv);
        MainWindow window;
        window.show();
        app.exec();
    } catch (const std::exception &e) {
        return report("error", e.what());
    } catch (...) {
        return report("error", "unknown error");
    }
    return 0;
}

}  // namespace T7P_UID_Editor
