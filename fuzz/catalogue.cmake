# The INI reader (SPI flash list) and the part-number file search.
if(TARGET catalogue)
  orvex_fuzz(fuzz_ini SOURCES ${CMAKE_SOURCE_DIR}/fuzz/catalogue_ini.cpp LIBS catalogue)
  orvex_fuzz(fuzz_device_csv SOURCES ${CMAKE_SOURCE_DIR}/fuzz/catalogue_csv.cpp LIBS catalogue)
endif()
