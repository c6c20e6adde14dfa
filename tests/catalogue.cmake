# The device table, the lookups, the part-number file, the INI reader and the
# SPI flash list. The tests read the shipped data files in the program folder.
orvex_test(catalogue_tests
  SOURCES ${CMAKE_SOURCE_DIR}/tests/catalogue_devices_test.cpp
          ${CMAKE_SOURCE_DIR}/tests/catalogue_spi_test.cpp
  LIBS catalogue Qt5::Core)
if(TARGET copy_data)
  add_dependencies(catalogue_tests copy_data)
endif()
