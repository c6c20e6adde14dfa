# The simulator's own tests: a wrong simulator makes every test above it worthless.
if(TARGET sim)
  orvex_test(sim_tests
    SOURCES ${CMAKE_SOURCE_DIR}/tests/sim_cable_test.cpp
            ${CMAKE_SOURCE_DIR}/tests/sim_bus_test.cpp
            ${CMAKE_SOURCE_DIR}/tests/sim_clocking_test.cpp
    LIBS sim)
endif()
