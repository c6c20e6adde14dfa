#include "catalogue/operations.h"

namespace sq {

// The fields without a parameter keep the initial values from the class, such as "output" for
// outputfilename.
Operation::Operation(std::string accessMode, std::string operation, std::string fsFileName, std::string flashType,
                     std::string spiStartAddr)
    : accessMode(std::move(accessMode)),
      operation(std::move(operation)),
      fsFileName(std::move(fsFileName)),
      flashType(std::move(flashType)),
      spiStartAddr(std::move(spiStartAddr)) {}

void Operation::reset() { *this = Operation(); }

bool Operation::passesWithoutReading(const std::string &filename) { return filename.ends_with(".bin"); }

// A null operation is replaced by a new default one, so a line starts with a record that reset()
// can use.
DeviceLine::DeviceLine(bool enable, std::string vendor, std::string family, std::string devName,
                       std::shared_ptr<Operation> operation, std::string package, std::string boundaryData,
                       std::string bsdlFile, std::string idcode)
    : enable(enable),
      vendor(std::move(vendor)),
      family(std::move(family)),
      devName(std::move(devName)),
      operation(operation ? std::move(operation) : std::make_shared<Operation>()),
      package(std::move(package)),
      boundaryData(std::move(boundaryData)),
      bsdlFile(std::move(bsdlFile)),
      idcode(std::move(idcode)) {}

void DeviceLine::reset() {
    vendor = GENERAL;
    family = GENERAL_JTAG_DEVICE;
    devName = JTAG_NOP;
    // Works through the pointer, which must not have been set to null since construction.
    operation->reset();
    package = ALL;
}

}  // namespace sq
