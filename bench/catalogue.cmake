orvex_bench(catalogue_bench SOURCES ${CMAKE_SOURCE_DIR}/bench/catalogue_ini_bench.cpp LIBS catalogue)
