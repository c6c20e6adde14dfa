orvex_test(codes_tests
  SOURCES ${CMAKE_SOURCE_DIR}/tests/codes_base_transform_test.cpp
          ${CMAKE_SOURCE_DIR}/tests/codes_instructions_test.cpp
  LIBS codes gmpxx_lib)
