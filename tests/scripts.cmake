# The helper scripts: fuzz.sh keeps what it finds and runs chosen targets;
# run.sh needs a display and builds only the window; setup.sh without root.
add_test(NAME Scripts.FuzzKeepsFindingsAndRunsChosenTargets
  COMMAND bash ${CMAKE_SOURCE_DIR}/tests/fuzz_script_test.sh)
set_tests_properties(Scripts.FuzzKeepsFindingsAndRunsChosenTargets PROPERTIES TIMEOUT 60)
add_test(NAME Scripts.RunNeedsADisplayAndBuildsOnlyTheWindow
  COMMAND bash ${CMAKE_SOURCE_DIR}/tests/run_script_test.sh)
set_tests_properties(Scripts.RunNeedsADisplayAndBuildsOnlyTheWindow PROPERTIES TIMEOUT 30)
add_test(NAME Scripts.SetupWithoutRootOrSudoNamesTheMissingPackages
  COMMAND bash ${CMAKE_SOURCE_DIR}/tests/setup_script_test.sh)
set_tests_properties(Scripts.SetupWithoutRootOrSudoNamesTheMissingPackages PROPERTIES TIMEOUT 30)
