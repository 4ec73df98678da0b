# cmake --install: every program in <prefix>/bin (the programs find their window programs and
# companions beside themselves), the help pages in <prefix>/share/kelvane/help (the programs look
# for them as <bindir>/../share/kelvane/help), and the desktop entries with their icons and the
# task files' types.
include(GNUInstallDirs)

install(TARGETS kelvex kelvex-window kvstarter kvwatchdog kvwatchdog-window kvmailsafe kvmailsafe-window
                kvschedgate
        RUNTIME DESTINATION bin)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/help/ DESTINATION ${CMAKE_INSTALL_DATADIR}/kelvane/help
        FILES_MATCHING PATTERN "*.html" PATTERN "*.css")
set(_kv_desktop kelvane kelvane-starter kelvane-watchdog kelvane-mailsafe)
foreach(_d ${_kv_desktop})
  install(FILES ${CMAKE_SOURCE_DIR}/desktop/${_d}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${CMAKE_SOURCE_DIR}/desktop/icons/${_d}.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
endforeach()
# The task files' types, so that a file manager opens a task with the Control Panel's entry. The
# caches are made for the prefix itself; a package (DESTDIR) leaves that to its install scripts.
install(FILES ${CMAKE_SOURCE_DIR}/desktop/kelvane.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages)
install(CODE "set(_kv_datadir \"${CMAKE_INSTALL_DATADIR}\")")
install(CODE [[
  if("$ENV{DESTDIR}" STREQUAL "")
    find_program(_kv_update_mime update-mime-database)
    find_program(_kv_update_desktop update-desktop-database)
    if(_kv_update_mime)
      execute_process(COMMAND ${_kv_update_mime} "${CMAKE_INSTALL_PREFIX}/${_kv_datadir}/mime")
    endif()
    if(_kv_update_desktop)
      execute_process(COMMAND ${_kv_update_desktop} "${CMAKE_INSTALL_PREFIX}/${_kv_datadir}/applications")
    endif()
  endif()
]])

if(KV_BUILD_TESTS)
  # Installs into a fresh prefix and runs the installed programs from there.
  add_test(NAME install_test
           COMMAND ${CMAKE_SOURCE_DIR}/desktop/tests/install-test.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(install_test PROPERTIES LABELS "install" TIMEOUT 300)
endif()
