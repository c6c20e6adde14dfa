# The JTAG engine, register reads and SRAM configuration on the FPGA model.
if(TARGET jtag AND TARGET sim)
  orvex_test(jtag_tests
    SOURCES ${CMAKE_SOURCE_DIR}/tests/jtag_engine_test.cpp
            ${CMAKE_SOURCE_DIR}/tests/jtag_sram_test.cpp
            ${CMAKE_SOURCE_DIR}/tests/sim_fpga_test.cpp
    LIBS jtag sim)
endif()
