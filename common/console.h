#pragma once
// Diagnostic lines meant for the console, not the window. Everything goes
// through console() so tests can capture what was printed.
#include <functional>
#include <string>
#include <vector>

namespace util {

// Writes one line (a line end is added) to standard output, or to the
// active capture.
void console(const std::string &line);
// The same on standard error, for what the user has to mend (a settings
// file that cannot be read, ...); captured as warnings().
void warn(const std::string &line);

// While alive, console() and warn() lines are collected here instead of
// printed.
class ConsoleCapture {
public:
    ConsoleCapture();
    ~ConsoleCapture();
    ConsoleCapture(const ConsoleCapture &) = delete;
    ConsoleCapture &operator=(const ConsoleCapture &) = delete;
    const std::vector<std::string> &lines() const { return lines_; }
    const std::vector<std::string> &warnings() const { return warnings_; }
    void clear() {
        lines_.clear();
        warnings_.clear();
    }

private:
    friend void console(const std::string &line);
    friend void warn(const std::string &line);
    std::vector<std::string> lines_;
    std::vector<std::string> warnings_;
    ConsoleCapture *previous_;
};

}  // namespace util
