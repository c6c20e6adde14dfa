# Every test CTest lists has a readable, stable name: parameterised cases go
# by their own names, never by parameter bytes or a bare index.
add_test(NAME TestNames.ReadableAndStable
  COMMAND ${CMAKE_COMMAND} -DCTEST=${CMAKE_CTEST_COMMAND} -DBUILD=${CMAKE_BINARY_DIR}
          -P ${CMAKE_SOURCE_DIR}/cmake/CheckTestNames.cmake)
