# The stored-object (".uidb") loader.
if(TARGET catalogue)
  orvex_fuzz(fuzz_uidb SOURCES ${CMAKE_SOURCE_DIR}/fuzz/catalogue2_uidb.cpp LIBS catalogue)
endif()
