# cmake -DBUILD_DIR=<build> -DDIR=<work folder> -DSOURCE=<example folder> -DGENERATOR=<g>
#       -DBUILD_TYPE=<t> -DCXX=<compiler> -DFLAGS=<extra compile and link flags> -DLIBDIR=<lib>
#       [-DSTEP=pkgconfig] -P ExampleBuild.cmake
# Default step: installs the build into DIR/prefix and builds the example
# there against it, as a caller would: find_package(OrvexT7P) with
# CMAKE_PREFIX_PATH. STEP=pkgconfig: compiles the example with the flags
# orvex-t7p.pc gives and a run path to the prefix's libraries, as the README
# says, and runs it without arguments (it prints its usage). Both builds put
# a folder of the caller's own errors.h, settings.h and messages.h on the
# include path, which the library's headers must never take for their own.
# The tests in tests/example.cmake.
function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}${err}")
  endif()
  set(out "${out}${err}" PARENT_SCOPE)
endfunction()

set(prefix ${DIR}/prefix)
set(own ${DIR}/caller-headers)
function(write_caller_headers)
  file(MAKE_DIRECTORY ${own})
  foreach(h errors.h settings.h messages.h)
    file(WRITE ${own}/${h} "#error \"the caller's own ${h} was taken for the library's\"\n")
  endforeach()
endfunction()
if(STEP STREQUAL "pkgconfig")
  set(ENV{PKG_CONFIG_PATH} ${prefix}/${LIBDIR}/pkgconfig)
  run("pkg-config" pkg-config --cflags --libs orvex-t7p)
  string(STRIP "${out}" pcflags)
  # The library's own include folders (Qt's and libusb's lie elsewhere).
  string(REGEX MATCHALL "-I${prefix}/[^ ]*" includes "${pcflags}")
  list(TRANSFORM includes REPLACE "^-I" "")
  file(REAL_PATH "${includes}" folder)
  list(LENGTH includes n)
  if(NOT n EQUAL 1 OR NOT folder STREQUAL "${prefix}/include")
    message(FATAL_ERROR "pkg-config gives other include folders than ${prefix}/include: ${includes}")
  endif()
  separate_arguments(pcflags UNIX_COMMAND "${pcflags}")
  separate_arguments(extra UNIX_COMMAND "${FLAGS}")
  file(MAKE_DIRECTORY ${DIR}/pc)
  # Qt asks for position-independent code in programs.
  write_caller_headers()
  run("compiling with the pkg-config flags" ${CXX} -fPIC ${extra} -I${own} ${SOURCE}/main.cpp ${pcflags}
      -Wl,-rpath,${prefix}/${LIBDIR} -o ${DIR}/pc/read_and_load)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH ${DIR}/pc/read_and_load
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 1 OR NOT err MATCHES "usage: ")
    message(FATAL_ERROR "the pkg-config build did not run as expected (${rc}):\n${out}${err}")
  endif()
  return()
endif()

file(REMOVE_RECURSE ${DIR})
run("install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
set(targets ${prefix}/${LIBDIR}/cmake/OrvexT7P/OrvexT7PTargets.cmake)
file(STRINGS ${targets} includes REGEX "INTERFACE_INCLUDE_DIRECTORIES")
foreach(line IN LISTS includes)
  if(NOT line MATCHES "\"\\\${_IMPORT_PREFIX}/include\"")
    message(FATAL_ERROR "an installed target names other include folders than <prefix>/include: ${line}")
  endif()
endforeach()
write_caller_headers()
run("configuring the example" ${CMAKE_COMMAND} -S ${SOURCE} -B ${DIR}/build -G ${GENERATOR}
    -DCMAKE_BUILD_TYPE=${BUILD_TYPE} -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_PREFIX_PATH=${prefix}
    "-DCMAKE_CXX_FLAGS=${FLAGS} -I${own}" "-DCMAKE_EXE_LINKER_FLAGS=${FLAGS}")
if(NOT EXISTS ${DIR}/build/CMakeCache.txt)
  message(FATAL_ERROR "no cache after configuring")
endif()
# The package that was found is the installed one, not the build tree.
file(STRINGS ${DIR}/build/CMakeCache.txt found REGEX "^OrvexT7P_DIR")
if(NOT found MATCHES "${prefix}/")
  message(FATAL_ERROR "OrvexT7P found elsewhere than in ${prefix}: ${found}")
endif()
run("building the example" ${CMAKE_COMMAND} --build ${DIR}/build)
message(STATUS "built ${DIR}/build/read_and_load against ${prefix}")
