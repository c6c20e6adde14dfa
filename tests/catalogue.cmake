# The device table, the lookups, the part-number file, the INI reader and the
# SPI flash list. The tests read the shipped data files in the program folder.
orvex_test(catalogue_tests
  SOURCES ${CMAKE_SOURCE_DIR}/tests/catalogue_devices_test.cpp
          ${CMAKE_SOURCE_DIR}/tests/catalogue_spi_test.cpp
  LIBS catalogue Qt5::Core)
if(TARGET copy_data)
  add_dependencies(catalogue_tests copy_data)
endif()

# Messages and codes, cables, the settings store and stored objects,
# operation records, families and packages.
orvex_test(catalogue_records_tests
  SOURCES ${CMAKE_SOURCE_DIR}/tests/catalogue_messages_test.cpp
          ${CMAKE_SOURCE_DIR}/tests/catalogue_cables_test.cpp
          ${CMAKE_SOURCE_DIR}/tests/catalogue_settings_test.cpp
          ${CMAKE_SOURCE_DIR}/tests/catalogue_operations_test.cpp
          ${CMAKE_SOURCE_DIR}/tests/catalogue_families_test.cpp
  LIBS catalogue)

# The catalogue's start-up and its failures.
orvex_test(catalogue_init_tests
  SOURCES ${CMAKE_SOURCE_DIR}/tests/catalogue_init_test.cpp
  LIBS catalogue)
