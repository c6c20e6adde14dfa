#pragma once
// The library's small error family. what() is the fixed text callers rely on
// ("USB Not Opened", "Unknown value type", ...).
#include <stdexcept>
#include <string>

namespace util {

struct Error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// File and device I/O failures, including "USB Not Opened".
struct IOError : Error {
    using Error::Error;
};

// A value of the wrong kind or out of range.
struct ValueError : Error {
    using Error::Error;
};

// A lookup that found nothing; IndexError and KeyError narrow it.
struct LookupError : Error {
    using Error::Error;
};
struct IndexError : LookupError {
    using LookupError::LookupError;
};
struct KeyError : LookupError {
    using LookupError::LookupError;
};

// Errors of the USB layer. The kind lets callers tell a time-out from an unplug.
struct UsbError : IOError {
    enum class Kind { Timeout, NoDevice, Access, Busy, Pipe, Io, NotFound, Other };
    UsbError(Kind kind, const std::string &text) : IOError(text), kind(kind) {}
    Kind kind;
};

}  // namespace util
