# The built program closed through its window on Xvfb: exit status 0.
find_program(XVFB_RUN xvfb-run)
find_package(X11)
if(TARGET T7P_UID_Editor AND XVFB_RUN AND X11_FOUND AND NOT ORVEX_SANITIZE)
  add_executable(editor_close_client ${CMAKE_SOURCE_DIR}/tests/editor_close_client.c)
  target_link_libraries(editor_close_client PRIVATE X11::X11)
  set_target_properties(editor_close_client PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/test-support)
  add_test(NAME EditorProgramX11.ClosingTheWindowExitsWithZero
    COMMAND ${XVFB_RUN} -a -s "-screen 0 1024x768x24"
            ${CMAKE_SOURCE_DIR}/tests/editor_close_test.sh
            $<TARGET_FILE:T7P_UID_Editor> $<TARGET_FILE:editor_close_client>
    WORKING_DIRECTORY ${ORVEX_BIN_DIR})
  set_tests_properties(EditorProgramX11.ClosingTheWindowExitsWithZero PROPERTIES TIMEOUT 60)
endif()
