# The cable UID editor: its window driven by clicks against the simulated
# bus, and the program's start-up and exit status.
if(TARGET editor AND TARGET sim)
  find_package(Qt5 5.15 REQUIRED COMPONENTS Test)

  orvex_test(editor_window_tests
    SOURCES ${CMAKE_SOURCE_DIR}/tests/editor_window_test.cpp
    LIBS editor sim Qt5::Test)

  # Stands in for chdir() in a started program, so the start-up failure
  # path can be reached (and the directory it picks recorded).
  add_library(editor_failchdir SHARED ${CMAKE_SOURCE_DIR}/tests/editor_failchdir.c)
  set_target_properties(editor_failchdir PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/test-support)

  orvex_test(editor_process_tests
    SOURCES ${CMAKE_SOURCE_DIR}/tests/editor_process_test.cpp
    LIBS editor Qt5::Test)
  add_dependencies(editor_process_tests T7P_UID_Editor editor_failchdir)
  target_compile_definitions(editor_process_tests PRIVATE
    EDITOR_PROGRAM="$<TARGET_FILE:T7P_UID_Editor>"
    FAILCHDIR_LIBRARY="$<TARGET_FILE:editor_failchdir>")

  # The real window over three simulated cables, to try the editor without
  # hardware (scripts/demo.sh), or a picture of it (scripts/screenshot.sh);
  # never installed.
  add_executable(editor_demo ${CMAKE_SOURCE_DIR}/tests/editor_demo.cpp)
  target_link_libraries(editor_demo PRIVATE editor sim)
  set_target_properties(editor_demo PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/test-support)
  add_test(NAME EditorDemo.OpensTheWindowOverThreeSimulatedCables
    COMMAND bash ${CMAKE_SOURCE_DIR}/tests/editor_demo_test.sh $<TARGET_FILE:editor_demo>)
  set_tests_properties(EditorDemo.OpensTheWindowOverThreeSimulatedCables PROPERTIES TIMEOUT 60)
endif()
