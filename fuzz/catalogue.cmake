# The INI reader (SPI flash list), the part-number file search and the
# stored-object (".uidb") loader.
if(TARGET catalogue)
  orvex_fuzz(fuzz_ini SOURCES ${CMAKE_SOURCE_DIR}/fuzz/catalogue_ini.cpp LIBS catalogue)
  orvex_fuzz(fuzz_device_csv SOURCES ${CMAKE_SOURCE_DIR}/fuzz/catalogue_csv.cpp LIBS catalogue)
  orvex_fuzz(fuzz_uidb SOURCES ${CMAKE_SOURCE_DIR}/fuzz/catalogue_uidb.cpp LIBS catalogue)
endif()
