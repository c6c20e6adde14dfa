# Embedded-flash row access and the programming flows on the flash model.
if(TARGET jtag AND TARGET sim)
  orvex_test(jtag_ef_tests
    SOURCES ${CMAKE_SOURCE_DIR}/tests/jtag_ef_rows_test.cpp
            ${CMAKE_SOURCE_DIR}/tests/jtag_ef_flow_test.cpp
            ${CMAKE_SOURCE_DIR}/tests/jtag_wait_test.cpp
    LIBS jtag sim)
endif()
