# `cmake --install` into a fresh prefix: everything, the udev rule too, lands
# under it (so a user who is not root can install), and no test support does.
if(TARGET T7P_UID_Editor)
  add_test(NAME Install.EverythingLandsUnderThePrefix
    COMMAND ${CMAKE_COMMAND} -E env --unset=DESTDIR
            ${CMAKE_COMMAND} -DBUILD_DIR=${CMAKE_BINARY_DIR} -DPREFIX=${CMAKE_BINARY_DIR}/test-install
                             -DLIBDIR=${CMAKE_INSTALL_LIBDIR} -DSOVERSION=${ORVEX_SOVERSION}
                             -DGENERATOR=${CMAKE_GENERATOR}
                             -P ${CMAKE_SOURCE_DIR}/cmake/InstallCheck.cmake)
  set_tests_properties(Install.EverythingLandsUnderThePrefix PROPERTIES TIMEOUT 60 RESOURCE_LOCK orvex_install)
endif()
