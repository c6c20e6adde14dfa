if(TARGET spiflash AND TARGET sim)
  orvex_bench(spiflash_bench SOURCES ${CMAKE_SOURCE_DIR}/bench/spiflash_bench.cpp LIBS spiflash sim)
endif()
