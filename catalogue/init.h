#pragma once
// The catalogue's start-up. It runs once, on first use, after the library's
// start-up has made the program directory the working directory: every file
// it reads (".settings.ini", "data/spi/spi.ini") is relative to that.
class QVariant;

namespace sq {

// Builds the catalogue in its fixed order: the conversions, the settings
// store, the message list, the SPI flash list, the device table with the
// family and package maps, the clock frequencies, the current cable from the
// settings store, the message queues, and exit_code set to 0. Idempotent: a
// later call does nothing. An error (for example while reading a file) reaches
// the caller and leaves the catalogue unstarted, so a later call tries again.
void init();

// Whether init() has completed.
bool initialised();

namespace detail {
// Start-up steps defined beside the data they build.
void openSettings();
void clearMsgList();
void buildCableList(const QVariant &settingsValue);
}  // namespace detail

}  // namespace sq
