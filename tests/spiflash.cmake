# SPI flash programming through the bridge, and slave-SPI access, on the
# FPGA, bridge, flash and slave-SPI port models.
if(TARGET spiflash AND TARGET sim)
  orvex_test(spiflash_tests
    SOURCES ${CMAKE_SOURCE_DIR}/tests/spiflash_bridge_test.cpp
            ${CMAKE_SOURCE_DIR}/tests/spiflash_flow_test.cpp
            ${CMAKE_SOURCE_DIR}/tests/spiflash_sspi_test.cpp
            ${CMAKE_SOURCE_DIR}/tests/spiflash_wait_test.cpp
    LIBS spiflash sim)
endif()
