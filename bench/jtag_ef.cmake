orvex_bench(jtag_ef_bench SOURCES ${CMAKE_SOURCE_DIR}/bench/jtag_ef_bench.cpp LIBS jtag sim)
