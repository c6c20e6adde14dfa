# The helper scripts: fuzz.sh keeps what it finds and runs chosen targets.
add_test(NAME Scripts.FuzzKeepsFindingsAndRunsChosenTargets
  COMMAND bash ${CMAKE_SOURCE_DIR}/tests/fuzz_script_test.sh)
set_tests_properties(Scripts.FuzzKeepsFindingsAndRunsChosenTargets PROPERTIES TIMEOUT 60)
add_test(NAME Scripts.RunWithoutADisplaySaysSo
  COMMAND bash ${CMAKE_SOURCE_DIR}/tests/run_script_test.sh)
set_tests_properties(Scripts.RunWithoutADisplaySaysSo PROPERTIES TIMEOUT 30)
