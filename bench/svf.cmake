# The SVF player on the sink backend; the file is generated into the build
# folder on the first run.
if(TARGET svf AND TARGET sim)
  orvex_bench(svf_bench SOURCES ${CMAKE_SOURCE_DIR}/bench/svf_bench.cpp LIBS svf sim)
  target_compile_definitions(svf_bench PRIVATE
    SVF_GENERATOR="${CMAKE_SOURCE_DIR}/bench/gen_svf.py"
    SVF_BENCH_FILE="${CMAKE_BINARY_DIR}/svf_bench.svf")
endif()
if(TARGET svf AND TARGET sim)
  add_executable(svf_rss ${CMAKE_SOURCE_DIR}/bench/svf_rss.cpp)
  target_link_libraries(svf_rss PRIVATE svf sim)
  target_compile_definitions(svf_rss PRIVATE SVF_BENCH_FILE="${CMAKE_BINARY_DIR}/svf_bench.svf")
  set_target_properties(svf_rss PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/benchmarks)
endif()
