// TAP moves, scans and clock runs: the bytes queued and what the device saw.
#include "jtag_test_util.h"
