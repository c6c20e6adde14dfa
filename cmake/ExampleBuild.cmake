# cmake -DBUILD_DIR=<build> -DDIR=<work folder> -DSOURCE=<example folder> -DGENERATOR=<g>
#       -DBUILD_TYPE=<t> -DCXX=<compiler> -DFLAGS=<extra compile and link flags> -DLIBDIR=<lib>
#       [-DSTEP=pkgconfig] -P ExampleBuild.cmake
# Default step: installs the build into DIR/prefix and builds the example
# there against it, as a caller would: find_package(OrvexT7P) with
# CMAKE_PREFIX_PATH. STEP=pkgconfig: compiles the example with the flags
# orvex-t7p.pc gives and runs it without arguments (it prints its usage).
# The tests in tests/example.cmake.
function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}${err}")
  endif()
  set(out "${out}${err}" PARENT_SCOPE)
endfunction()

set(prefix ${DIR}/prefix)
if(STEP STREQUAL "pkgconfig")
  set(ENV{PKG_CONFIG_PATH} ${prefix}/${LIBDIR}/pkgconfig)
  run("pkg-config" pkg-config --cflags --libs orvex-t7p)
  string(STRIP "${out}" pcflags)
  separate_arguments(pcflags UNIX_COMMAND "${pcflags}")
  separate_arguments(extra UNIX_COMMAND "${FLAGS}")
  file(MAKE_DIRECTORY ${DIR}/pc)
  # Qt asks for position-independent code in programs.
  run("compiling with the pkg-config flags" ${CXX} -fPIC ${extra} ${SOURCE}/main.cpp ${pcflags}
      -o ${DIR}/pc/read_and_load)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${prefix}/${LIBDIR} ${DIR}/pc/read_and_load
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 1 OR NOT err MATCHES "usage: ")
    message(FATAL_ERROR "the pkg-config build did not run as expected (${rc}):\n${out}${err}")
  endif()
  return()
endif()

file(REMOVE_RECURSE ${DIR})
run("install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
run("configuring the example" ${CMAKE_COMMAND} -S ${SOURCE} -B ${DIR}/build -G ${GENERATOR}
    -DCMAKE_BUILD_TYPE=${BUILD_TYPE} -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_PREFIX_PATH=${prefix}
    "-DCMAKE_CXX_FLAGS=${FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${FLAGS}")
if(NOT EXISTS ${DIR}/build/CMakeCache.txt)
  message(FATAL_ERROR "no cache after configuring")
endif()
# The package that was found is the installed one, not the build tree.
file(STRINGS ${DIR}/build/CMakeCache.txt found REGEX "^OrvexT7P_DIR")
if(NOT found MATCHES "${prefix}/")
  message(FATAL_ERROR "OrvexT7P found elsewhere than in ${prefix}: ${found}")
endif()
run("building the example" ${CMAKE_COMMAND} --build ${DIR}/build)
# Anyone may run it (the test of a user without access runs it as nobody).
file(CHMOD_RECURSE ${DIR} DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
     WORLD_READ WORLD_EXECUTE)
file(CHMOD ${DIR} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
message(STATUS "built ${DIR}/build/read_and_load against ${prefix}")
