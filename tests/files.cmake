orvex_test(files_tests
  SOURCES
    ${CMAKE_SOURCE_DIR}/tests/files_hexlist_test.cpp
    ${CMAKE_SOURCE_DIR}/tests/files_fs_test.cpp
    ${CMAKE_SOURCE_DIR}/tests/files_fw_test.cpp
    ${CMAKE_SOURCE_DIR}/tests/files_userflash_test.cpp
    ${CMAKE_SOURCE_DIR}/tests/files_input_test.cpp
  LIBS bitstream Qt5::Core)
