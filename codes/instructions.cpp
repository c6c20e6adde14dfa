#include "codes/instructions.h"

#include "codes/base_transform.h"

namespace instructions {

void init() { base_transform::init(); }

std::string JTAG::binaryInst(std::string_view data) { return base_transform::hex2bin(data); }

}  // namespace instructions
