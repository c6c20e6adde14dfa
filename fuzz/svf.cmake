# The SVF player on the sink backend.
if(TARGET svf AND TARGET sim)
  orvex_fuzz(fuzz_svf_player SOURCES ${CMAKE_SOURCE_DIR}/fuzz/svf_player.cpp LIBS svf sim)
endif()
