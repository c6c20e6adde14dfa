orvex_bench(jtag_bench SOURCES ${CMAKE_SOURCE_DIR}/bench/jtag_bench.cpp LIBS jtag sim)
