# The SVF player on the sink backend; the file is generated into the build
# folder on the first run.
if(TARGET svf AND TARGET sim)
  orvex_bench(svf_bench SOURCES ${CMAKE_SOURCE_DIR}/bench/svf_bench.cpp LIBS svf sim)
  target_compile_definitions(svf_bench PRIVATE
    SVF_GENERATOR="${CMAKE_SOURCE_DIR}/bench/gen_svf.py"
    SVF_BENCH_FILE="${CMAKE_BINARY_DIR}/svf_bench.svf")
endif()
