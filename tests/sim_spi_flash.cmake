# The SPI NOR flash model on its own, driven through its pins.
if(TARGET sim)
  orvex_test(sim_spi_flash_tests
    SOURCES ${CMAKE_SOURCE_DIR}/tests/sim_spi_flash_test.cpp
    LIBS sim)
endif()
