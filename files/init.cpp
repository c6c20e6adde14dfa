#include "files/bitstream.h"

#include "codes/base_transform.h"

namespace bitstream {

void init() {
    // Once per process; the catalogue is only used when an operation runs.
    static const bool done = [] {
        base_transform::init();
        return true;
    }();
    (void)done;
}

}  // namespace bitstream
