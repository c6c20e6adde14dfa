# Boundary-scan access to an SPI flash, on the FPGA model's chain and the flash model.
if(TARGET jtag AND TARGET sim)
  orvex_test(jtag_bscan_tests
    SOURCES ${CMAKE_SOURCE_DIR}/tests/jtag_bscan_test.cpp
    LIBS jtag sim)
endif()
