// The FPGA model itself, the latency model and the sink backend.
#include "jtag_test_util.h"
