# The libusb backend under umockdev: real libusb-1.0 on an emulated bus, the
# simulated cable answering the transfers.
if(TARGET transport AND TARGET sim)
  pkg_check_modules(UMOCKDEV REQUIRED IMPORTED_TARGET umockdev-1.0)
  orvex_test(usb_libusb_tests
    SOURCES ${CMAKE_SOURCE_DIR}/tests/usb_libusb_test.cpp ${CMAKE_SOURCE_DIR}/tests/usb_libusb_testbed.cpp
    LIBS sim transport PkgConfig::UMOCKDEV PkgConfig::LIBUSB
    # The preload's socket paths must stay short, so TMPDIR is too.
    ENVIRONMENT "LD_PRELOAD=libumockdev-preload.so.0" "TMPDIR=/tmp")
endif()
