# The example a caller writes (examples/read_and_load): built against an
# installed copy of the library, once through find_package and once through
# pkg-config, then run on the emulated bus with the simulated cable and FPGA.
if(TARGET jtag AND TARGET sim AND TARGET T7P_UID_Editor)
  set(example_dir ${CMAKE_BINARY_DIR}/example-test)
  set(example_flags "")
  if(ORVEX_SANITIZE)
    set(example_flags "-fsanitize=address,undefined -fno-omit-frame-pointer")
  endif()
  set(example_args -DBUILD_DIR=${CMAKE_BINARY_DIR} -DDIR=${example_dir}
      -DSOURCE=${CMAKE_SOURCE_DIR}/examples/read_and_load -DGENERATOR=${CMAKE_GENERATOR}
      -DBUILD_TYPE=${CMAKE_BUILD_TYPE} -DCXX=${CMAKE_CXX_COMPILER} -DFLAGS=${example_flags}
      -DLIBDIR=${CMAKE_INSTALL_LIBDIR})
  add_test(NAME Example.BuildsAgainstTheInstalledPackage
    COMMAND ${CMAKE_COMMAND} -E env --unset=DESTDIR
            ${CMAKE_COMMAND} ${example_args} -P ${CMAKE_SOURCE_DIR}/cmake/ExampleBuild.cmake)
  # Two installs of one build at once would share its install manifest.
  set_tests_properties(Example.BuildsAgainstTheInstalledPackage PROPERTIES
    FIXTURES_SETUP example_built RESOURCE_LOCK orvex_install TIMEOUT 180)
  add_test(NAME Example.BuildsWithPkgConfig
    COMMAND ${CMAKE_COMMAND} ${example_args} -DSTEP=pkgconfig -P ${CMAKE_SOURCE_DIR}/cmake/ExampleBuild.cmake)
  set_tests_properties(Example.BuildsWithPkgConfig PROPERTIES FIXTURES_REQUIRED example_built TIMEOUT 120)

  if(NOT TARGET PkgConfig::UMOCKDEV)
    pkg_check_modules(UMOCKDEV REQUIRED IMPORTED_TARGET umockdev-1.0)
  endif()
  orvex_test(example_tests
    SOURCES ${CMAKE_SOURCE_DIR}/tests/example_test.cpp ${CMAKE_SOURCE_DIR}/tests/usb_libusb_testbed.cpp
    LIBS sim jtag PkgConfig::UMOCKDEV
    # The preload's socket paths must stay short, so TMPDIR is too.
    ENVIRONMENT "TMPDIR=/tmp"
    PROPERTIES FIXTURES_REQUIRED example_built)
  target_compile_definitions(example_tests PRIVATE EXAMPLE_PROGRAM="${example_dir}/build/read_and_load"
                             EXAMPLE_LIBS="${example_dir}/prefix/${CMAKE_INSTALL_LIBDIR}")
endif()
