// The part of the catalogue's Operation::checkFile that reads a bitstream; it
// lives here because the catalogue comes before the readers in the build.
#include "files/bitstream.h"

#include "catalogue/operations.h"

namespace sq {

bool Operation::checkFile(const std::string &filename, const std::string &idcode) {
    if (passesWithoutReading(filename))
        return true;
    return bitstream::FsFile(filename).idcode() == idcode;
}

}  // namespace sq
