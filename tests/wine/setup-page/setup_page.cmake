# The setup page in Chromium against the real windowed program: the setup
# and the remover as built, under Wine in a prefix with the stand-in web-view
# runtime, under Xvfb, through setup-test-host --windowed (the relay bridge);
# and two more builds of the setup, whose blocks list no app or are damaged.
# Only the folder dialog still goes through the setup's command server
# (command-server/command_server.cmake): see setup-page-dialog.test.ts.
set(page_blocks ${CMAKE_CURRENT_BINARY_DIR}/setup-page)
foreach(kind no-apps damaged)
  add_custom_command(
    OUTPUT ${page_blocks}/${kind}.block
    COMMAND ${CMAKE_COMMAND} -E make_directory ${page_blocks}
    COMMAND ${KESTRUNE_NODE} ${CMAKE_CURRENT_LIST_DIR}/make-block.mjs ${kind} ${page_blocks}/${kind}.block
    DEPENDS ${CMAKE_CURRENT_LIST_DIR}/make-block.mjs
    COMMENT "Writing the ${kind} block of the setup page's tests"
    VERBATIM)
  add_custom_target(setup-page-${kind}-block DEPENDS ${page_blocks}/${kind}.block)
  kestrune_setup_program(setup-${kind} kestrune-setup-${kind} ${page_blocks}/${kind}.block)
  add_dependencies(setup-${kind} setup-page-${kind}-block)
endforeach()

if(KESTRUNE_NPX AND EXISTS /usr/bin/chromium)
  kestrune_wine_fixture(setup_page WEB_VIEW)
  add_test(NAME setup_page_browser
           COMMAND ${PROJECT_SOURCE_DIR}/tests/gtk/run-under-xvfb
                   ${KESTRUNE_NPX} vitest run -c vitest.wine.config.ts tests/wine/setup-page/
           WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
  set_tests_properties(setup_page_browser PROPERTIES
    LABELS wine
    FIXTURES_REQUIRED wine_setup_page
    RESOURCE_LOCK wine_setup_page
    TIMEOUT 1500
    ENVIRONMENT "WINEPREFIX=${CMAKE_BINARY_DIR}/wine/setup_page;KESTRUNE_SETUP_TEST_HOST=${KESTRUNE_NATIVE_BUILD}/tests/setup-test-host;KESTRUNE_SETUP=$<TARGET_FILE:kestrune-setup>;KESTRUNE_REMOVER=$<TARGET_FILE:setup-remover>;KESTRUNE_NO_APPS_SETUP=$<TARGET_FILE:setup-no-apps>;KESTRUNE_DAMAGED_SETUP=$<TARGET_FILE:setup-damaged>;KESTRUNE_SETUP_SERVER=$<TARGET_FILE:setup-server>;KESTRUNE_WINE_RUN=${KESTRUNE_WINE_RUN}")
endif()
