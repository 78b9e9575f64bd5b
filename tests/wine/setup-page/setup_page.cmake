# The setup page in Chromium through setup-test-host, against the setup's
# real command handler under Wine (the command servers of
# command-server/command_server.cmake), with two more builds of the setup's
# server: a block whose manifest lists no app, and a damaged block.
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
  kestrune_command_server(${kind}-server ${kind}-server ${page_blocks}/${kind}.block)
  add_dependencies(${kind}-server setup-page-${kind}-block)
endforeach()

if(KESTRUNE_NPX AND EXISTS /usr/bin/chromium)
  kestrune_wine_fixture(setup_page)
  add_test(NAME setup_page_browser
           COMMAND ${KESTRUNE_NPX} vitest run -c vitest.wine.config.ts tests/wine/setup-page/
           WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
  set_tests_properties(setup_page_browser PROPERTIES
    LABELS wine
    FIXTURES_REQUIRED wine_setup_page
    RESOURCE_LOCK wine_setup_page
    TIMEOUT 1500
    ENVIRONMENT "WINEPREFIX=${CMAKE_BINARY_DIR}/wine/setup_page;KESTRUNE_SETUP_TEST_HOST=${KESTRUNE_NATIVE_BUILD}/tests/setup-test-host;KESTRUNE_SETUP_SERVER=$<TARGET_FILE:setup-server>;KESTRUNE_REMOVER_SERVER=$<TARGET_FILE:remover-server>;KESTRUNE_NO_APPS_SERVER=$<TARGET_FILE:no-apps-server>;KESTRUNE_DAMAGED_SERVER=$<TARGET_FILE:damaged-server>;KESTRUNE_WINE_RUN=${KESTRUNE_WINE_RUN};KESTRUNE_READER_STANDIN=$<TARGET_FILE:reader-standin>")
endif()
