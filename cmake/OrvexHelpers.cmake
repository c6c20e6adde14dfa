include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The installed libraries' ABI number (the soname's): raise it with every
# change that breaks callers built against an earlier release.
set(ORVEX_SOVERSION 1)
set(ORVEX_INCLUDE_DIR ${CMAKE_INSTALL_INCLUDEDIR}/orvex-t7p)
# The program's folder and the run-time data installed beside it, which a
# caller's program needs beside itself as well (OrvexT7P_DATA_DIR).
set(ORVEX_APP_DIR lib/orvex-t7p)
set(ORVEX_DATA_DIR ${ORVEX_APP_DIR}/data)

# orvex_library(<name> <sources...>)
# A library of the current folder offered to callers: shared and versioned
# (static in the fuzz build), file liborvex-t7p-<name>.so, every .h of the
# folder installed under include/orvex-t7p/<folder>/, and the target
# exported as OrvexT7P::<name> (orvex_install_package). In the tree headers
# are reached from the source root ("<folder>/<header>.h"); installed ones as
# <orvex-t7p/<folder>/<header>.h> with only <prefix>/include on the path.
# The folder adds its links with target_link_libraries as usual.
function(orvex_library name)
  if(ORVEX_FUZZ)
    add_library(${name} STATIC ${ARGN})
  else()
    add_library(${name} SHARED ${ARGN})
    # Every library links what it uses, so each loads on its own.
    target_link_options(${name} PRIVATE LINKER:--no-undefined)
  endif()
  add_library(OrvexT7P::${name} ALIAS ${name})
  get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  set_target_properties(${name} PROPERTIES
    OUTPUT_NAME orvex-t7p-${name}
    VERSION ${PROJECT_VERSION}
    SOVERSION ${ORVEX_SOVERSION}
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib
    ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib
    # The libraries find each other beside themselves once installed.
    INSTALL_RPATH "$ORIGIN")
  target_compile_features(${name} PUBLIC cxx_std_20)
  target_include_directories(${name} PUBLIC
    $<BUILD_INTERFACE:${CMAKE_SOURCE_DIR}>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  if(ORVEX_FUZZ)
    return()
  endif()
  install(TARGETS ${name} EXPORT OrvexT7PTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
  set_property(GLOBAL APPEND PROPERTY ORVEX_LIBRARIES ${name})
  set_property(GLOBAL APPEND PROPERTY ORVEX_HEADER_FOLDERS ${folder})
endfunction()

# The installed copies of every library folder's headers, their includes
# rewritten to the installed form (cmake/InstalledHeader.cmake); called once
# all folders are known, since a header may include any of them.
function(_orvex_install_headers)
  get_property(folders GLOBAL PROPERTY ORVEX_HEADER_FOLDERS)
  string(REPLACE ";" "|" alternatives "${folders}")
  set(outputs)
  foreach(folder IN LISTS folders)
    file(GLOB headers CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${folder}/*.h)
    set(copies)
    foreach(h IN LISTS headers)
      get_filename_component(hname ${h} NAME)
      set(out ${CMAKE_BINARY_DIR}/installed-headers/${folder}/${hname})
      add_custom_command(OUTPUT ${out}
        COMMAND ${CMAKE_COMMAND} -DIN=${h} -DOUT=${out} -DFOLDERS=${alternatives}
                -P ${CMAKE_SOURCE_DIR}/cmake/InstalledHeader.cmake
        DEPENDS ${h} ${CMAKE_SOURCE_DIR}/cmake/InstalledHeader.cmake
        VERBATIM)
      list(APPEND copies ${out})
    endforeach()
    list(APPEND outputs ${copies})
    install(FILES ${copies} DESTINATION ${ORVEX_INCLUDE_DIR}/${folder})
  endforeach()
  add_custom_target(installed_headers ALL DEPENDS ${outputs})
endfunction()

# orvex_install_package()
# After every library folder: installs the CMake package (find_package(
# OrvexT7P) gives OrvexT7P::<name> for each orvex_library, and
# OrvexT7P_DATA_DIR) and the pkg-config file orvex-t7p.pc naming them all
# (and the variable data_dir).
function(orvex_install_package)
  if(ORVEX_FUZZ)
    return()
  endif()
  _orvex_install_headers()
  set(cmakedir ${CMAKE_INSTALL_LIBDIR}/cmake/OrvexT7P)
  install(EXPORT OrvexT7PTargets NAMESPACE OrvexT7P:: DESTINATION ${cmakedir})
  configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/OrvexT7PConfig.cmake.in
    ${CMAKE_BINARY_DIR}/package/OrvexT7PConfig.cmake INSTALL_DESTINATION ${cmakedir}
    PATH_VARS ORVEX_DATA_DIR)
  # Before 1.0 a minor release may change the interface.
  write_basic_package_version_file(${CMAKE_BINARY_DIR}/package/OrvexT7PConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
  install(FILES ${CMAKE_BINARY_DIR}/package/OrvexT7PConfig.cmake
                ${CMAKE_BINARY_DIR}/package/OrvexT7PConfigVersion.cmake
                ${CMAKE_SOURCE_DIR}/cmake/FindOrvexLibusb.cmake
          DESTINATION ${cmakedir})

  # pkg-config: dependents first on the link line; the prefix found from
  # the file's own place, so the installed tree can move.
  get_property(libs GLOBAL PROPERTY ORVEX_LIBRARIES)
  list(REVERSE libs)
  set(ORVEX_PC_LIBS "")
  foreach(l IN LISTS libs)
    string(APPEND ORVEX_PC_LIBS " -lorvex-t7p-${l}")
  endforeach()
  set(ORVEX_PC_CFLAGS "-I\${includedir}")
  set(pcdir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
  file(RELATIVE_PATH ORVEX_PC_UP /root/${pcdir} /root)
  string(REGEX REPLACE "/$" "" ORVEX_PC_UP "${ORVEX_PC_UP}")
  configure_file(${CMAKE_SOURCE_DIR}/cmake/orvex-t7p.pc.in ${CMAKE_BINARY_DIR}/package/orvex-t7p.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/package/orvex-t7p.pc DESTINATION ${pcdir})
endfunction()

# orvex_test(<name> SOURCES <files...> LIBS <targets...> [ENVIRONMENT <VAR=value...>]
#            [PROPERTIES <test property> <value> ...])
# A GoogleTest program whose cases are listed to CTest one by one. GUI tests
# run on Qt's offscreen platform; every test runs in the programs' folder.
# PROPERTIES are set on every case (fixtures, locks).
function(orvex_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;ENVIRONMENT;PROPERTIES" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main)
  set(env QT_QPA_PLATFORM=offscreen ${T_ENVIRONMENT})
  if(ORVEX_SANITIZE)
    list(APPEND env ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=1)
  endif()
  # Environment through `cmake -E env` as the test's launcher: list values in
  # discovered test properties lose their separators.
  set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${CMAKE_COMMAND};-E;env;${env}")
  # Parameterised cases are named by their own names (a name generator);
  # CTest shows no parameter bytes, which change from run to run.
  gtest_discover_tests(${name}
    NO_PRETTY_VALUES
    WORKING_DIRECTORY ${ORVEX_BIN_DIR}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 120 ${T_PROPERTIES})
endfunction()

# orvex_bench(<name> SOURCES <files...> LIBS <targets...>)
function(orvex_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark benchmark::benchmark_main)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/benchmarks)
endfunction()

# orvex_fuzz(<name> SOURCES <files...> LIBS <targets...>)
# A libFuzzer target; scripts/fuzz.sh runs every program in fuzzers/ briefly,
# seeded from fuzz/corpus/<name>/ when that folder exists.
function(orvex_fuzz name)
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzzers)
endfunction()
