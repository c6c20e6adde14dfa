# The SVF player against the FPGA model.
if(TARGET svf AND TARGET sim)
  orvex_test(svf_tests
    SOURCES ${CMAKE_SOURCE_DIR}/tests/svf_player_test.cpp
            ${CMAKE_SOURCE_DIR}/tests/svf_wait_test.cpp
            ${CMAKE_SOURCE_DIR}/tests/clock_rate_test.cpp
    LIBS svf sim Qt5::Core)
endif()
