orvex_test(common_tests
  SOURCES ${CMAKE_SOURCE_DIR}/tests/common_textlines_test.cpp
          ${CMAKE_SOURCE_DIR}/tests/common_quoting_test.cpp
  LIBS common)
