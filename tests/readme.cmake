# The README's facts: the paths it names exist.
add_test(NAME Readme.NamesOnlyPathsThatExist
  COMMAND bash ${CMAKE_SOURCE_DIR}/tests/readme_paths_test.sh)
set_tests_properties(Readme.NamesOnlyPathsThatExist PROPERTIES TIMEOUT 30)
