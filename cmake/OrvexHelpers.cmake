# orvex_test(<name> SOURCES <files...> LIBS <targets...> [ENVIRONMENT <VAR=value...>])
# A GoogleTest program whose cases are listed to CTest one by one. GUI tests
# run on Qt's offscreen platform; every test runs in the programs' folder.
function(orvex_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;ENVIRONMENT" ${ARGN})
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
    PROPERTIES TIMEOUT 120)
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
