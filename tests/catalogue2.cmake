# Catalogue: messages and codes, cables, settings store and stored objects,
# operation records, families and packages, and the catalogue's start-up.
if(TARGET catalogue)
  orvex_test(catalogue2_tests
    SOURCES ${CMAKE_SOURCE_DIR}/tests/catalogue2_messages_test.cpp
            ${CMAKE_SOURCE_DIR}/tests/catalogue2_cables_test.cpp
            ${CMAKE_SOURCE_DIR}/tests/catalogue2_settings_test.cpp
            ${CMAKE_SOURCE_DIR}/tests/catalogue2_operations_test.cpp
            ${CMAKE_SOURCE_DIR}/tests/catalogue2_families_test.cpp
    LIBS catalogue)
endif()

if(TARGET catalogue)
  orvex_test(catalogue2_init_tests
    SOURCES ${CMAKE_SOURCE_DIR}/tests/catalogue2_init_test.cpp
    LIBS catalogue)
endif()
