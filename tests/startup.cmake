orvex_test(startup_tests SOURCES ${CMAKE_SOURCE_DIR}/tests/startup_test.cpp LIBS transport)
