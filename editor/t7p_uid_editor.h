#pragma once
// The program's start-up and entry routine.
#include <string>

namespace T7P_UID_Editor {

// The absolute, normalised path of the program file (empty before start()).
const std::string &ABSPATH();

// The whole start-up: fixes ABSPATH from the running executable, makes its
// directory the working directory, runs the library start-up, then main().
// An error before main() is reported on standard error and gives 1.
int start(int &argc, char **argv);

// Application object, window, show, event loop. Returns 0 once the window
// has been closed; an error in these steps is reported on standard error
// and gives 1.
int main(int &argc, char **argv);

}  // namespace T7P_UID_Editor
