# cmake -DBUILD_DIR=<build> -DPREFIX=<folder to install into> -DLIBDIR=<lib> -DSOVERSION=<n>
#       -DGENERATOR=<g> -P InstallCheck.cmake
# Installs the build into PREFIX (emptied first) and checks what landed
# where; the test Install.EverythingLandsUnderThePrefix (tests/install.cmake).
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "install into ${PREFIX} failed (${rc}):\n${out}${err}")
endif()

# Each installed file as the install reported it ("Installing: <path>").
string(REGEX MATCHALL "(Installing|Up-to-date): [^\n]+" lines "${out}")
if(NOT lines)
  message(FATAL_ERROR "install reported no files:\n${out}")
endif()
foreach(line ${lines})
  string(REGEX REPLACE "^[^:]+: ([^ ]+).*" "\\1" path "${line}")
  string(FIND "${path}" "${PREFIX}/" at)
  if(NOT at EQUAL 0)
    message(FATAL_ERROR "installed outside the prefix ${PREFIX}: ${path}")
  endif()
  if(path MATCHES "editor_demo|/sim|test-support")
    message(FATAL_ERROR "test support installed: ${path}")
  endif()
endforeach()

# The libraries for callers: a shared library with its soname links, the
# headers, the CMake package and the pkg-config file.
foreach(want lib/udev/rules.d/70-orvex-t7p.rules lib/orvex-t7p/T7P_UID_Editor bin/T7P_UID_Editor
             ${LIBDIR}/liborvex-t7p-jtag.so ${LIBDIR}/liborvex-t7p-jtag.so.${SOVERSION}
             include/orvex-t7p/jtag/jtag.h include/orvex-t7p/transport/assp_mode.h
             ${LIBDIR}/cmake/OrvexT7P/OrvexT7PConfig.cmake ${LIBDIR}/pkgconfig/orvex-t7p.pc)
  if(NOT EXISTS ${PREFIX}/${want})
    message(FATAL_ERROR "missing after install: ${PREFIX}/${want}")
  endif()
endforeach()
# The installed program finds the installed libraries by itself (its
# run path is relative to its own folder).
execute_process(COMMAND ldd ${PREFIX}/lib/orvex-t7p/T7P_UID_Editor OUTPUT_VARIABLE deps ERROR_VARIABLE deps)
if(deps MATCHES "not found" OR NOT deps MATCHES "liborvex-t7p-transport.so[.0-9]* => ${PREFIX}/")
  message(FATAL_ERROR "the installed program does not load the installed libraries:\n${deps}")
endif()
# The package names the installed data folder, for a caller to put beside
# its program; pkg-config names it too.
set(probe ${PREFIX}-probe)
file(REMOVE_RECURSE ${probe})
file(WRITE ${probe}/CMakeLists.txt "cmake_minimum_required(VERSION 3.16)
project(probe LANGUAGES CXX)
find_package(OrvexT7P REQUIRED)
file(WRITE \${CMAKE_BINARY_DIR}/data_dir.txt \"\${OrvexT7P_DATA_DIR}\")
")
execute_process(COMMAND ${CMAKE_COMMAND} -S ${probe} -B ${probe}/build -G ${GENERATOR} -DCMAKE_PREFIX_PATH=${PREFIX}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "find_package(OrvexT7P) on the install failed (${rc}):\n${out}${err}")
endif()
file(READ ${probe}/build/data_dir.txt data_dir)
execute_process(COMMAND ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${PREFIX}/${LIBDIR}/pkgconfig
                pkg-config --variable=data_dir orvex-t7p OUTPUT_VARIABLE pc_data_dir OUTPUT_STRIP_TRAILING_WHITESPACE)
file(REMOVE_RECURSE ${probe})
function(check_data_dir who dir)
  file(REAL_PATH "${dir}" real)
  if(NOT real STREQUAL "${PREFIX}/lib/orvex-t7p/data" OR NOT EXISTS ${real}/spi/spi.ini)
    message(FATAL_ERROR "${who} is '${dir}', not the installed data folder ${PREFIX}/lib/orvex-t7p/data")
  endif()
endfunction()
check_data_dir(OrvexT7P_DATA_DIR "${data_dir}")
check_data_dir("pkg-config's data_dir" "${pc_data_dir}")
file(READ ${CMAKE_CURRENT_LIST_DIR}/../packaging/udev/70-orvex-t7p.rules source)
file(READ ${PREFIX}/lib/udev/rules.d/70-orvex-t7p.rules installed)
if(NOT source STREQUAL installed)
  message(FATAL_ERROR "the installed udev rule differs from packaging/udev/70-orvex-t7p.rules")
endif()
file(REMOVE_RECURSE ${PREFIX})
message(STATUS "installed under ${PREFIX}: ${lines}")
