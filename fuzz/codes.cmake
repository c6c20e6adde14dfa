orvex_fuzz(fuzz_codes SOURCES ${CMAKE_SOURCE_DIR}/fuzz/codes_fuzz.cpp LIBS codes)
