#pragma once
// Shared by the editor's test programs (each includes it once).

// Leaks inside the system's libraries, not this project's, for the leak
// checker of the sanitizer build: Qt's offscreen platform plugin keeps its
// screen objects after the application object is gone, and fontconfig keeps
// its parsed configuration.
extern "C" __attribute__((used)) const char *__lsan_default_suppressions() {
    return "leak:libqoffscreen.so\nleak:libfontconfig.so\n";
}
