orvex_bench(files_bench SOURCES ${CMAKE_SOURCE_DIR}/bench/files_bench.cpp LIBS bitstream Qt5::Core)
# Peak memory of every file reader per byte of its input (a plain program:
# each reader runs in a child process of its own).
add_executable(files_memory ${CMAKE_SOURCE_DIR}/bench/files_memory.cpp)
target_link_libraries(files_memory PRIVATE bitstream catalogue Qt5::Core)
set_target_properties(files_memory PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/benchmarks)
