# The relay bridge (framework/test-host/relay_bridge.hpp), which setup-test-host
# of the native build runs with --windowed: real Windows programs under Wine
# with the stand-in web-view runtime, their pages in Chromium, under Xvfb (the
# setup makes a real window). It shares the stand-in's own prefix.
if(KESTRUNE_NPX AND EXISTS /usr/bin/chromium)
  add_test(NAME relay_bridge
           COMMAND ${PROJECT_SOURCE_DIR}/tests/gtk/run-under-xvfb
                   ${KESTRUNE_NPX} vitest run -c vitest.wine.config.ts tests/wine/relay-bridge/
           WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
  set_tests_properties(relay_bridge PROPERTIES
    LABELS wine
    FIXTURES_REQUIRED wine_webview
    RESOURCE_LOCK wine_webview
    TIMEOUT 600
    ENVIRONMENT "WINEPREFIX=${CMAKE_BINARY_DIR}/wine/webview;KESTRUNE_WINE_RUN=${KESTRUNE_WINE_RUN};KESTRUNE_SETUP_TEST_HOST=${KESTRUNE_NATIVE_BUILD}/tests/setup-test-host;KESTRUNE_WEBVIEW_PROBE=$<TARGET_FILE:webview-probe>;KESTRUNE_SETUP=$<TARGET_FILE:kestrune-setup>")
endif()
