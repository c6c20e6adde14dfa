# The cable transport against the simulated bus and cable.
if(TARGET transport AND TARGET sim)
  orvex_test(transport_tests
    SOURCES ${CMAKE_SOURCE_DIR}/tests/transport_buffer_test.cpp
            ${CMAKE_SOURCE_DIR}/tests/transport_libusb_test.cpp
            ${CMAKE_SOURCE_DIR}/tests/transport_uid_test.cpp
            ${CMAKE_SOURCE_DIR}/tests/transport_wait_test.cpp
    LIBS transport sim)
endif()
