orvex_bench(transport_bench SOURCES ${CMAKE_SOURCE_DIR}/bench/transport_bench.cpp LIBS transport sim)
