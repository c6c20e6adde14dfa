orvex_bench(files_bench SOURCES ${CMAKE_SOURCE_DIR}/bench/files_bench.cpp LIBS bitstream Qt5::Core)
