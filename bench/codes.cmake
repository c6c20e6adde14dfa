orvex_bench(codes_bench SOURCES ${CMAKE_SOURCE_DIR}/bench/codes_base_transform_bench.cpp LIBS codes)
