# The Windows window system against the stand-in web-view runtime: the probe
# program on the backend, and the test that plays its page through the
# stand-in's relay, in the stand-in's own prefix (webview.cmake), under Xvfb
# (Wine needs a display to make windows).
set(webview_host_dir ${CMAKE_CURRENT_LIST_DIR})

add_executable(webview-host-probe ${webview_host_dir}/webview_probe.cpp)
target_link_libraries(webview-host-probe PRIVATE kestrune_fw_win32 kestrune_setup_config)

add_executable(webview_host_test ${webview_host_dir}/webview_host_test.cpp support/gtest_wmain.cpp)
target_link_libraries(webview_host_test PRIVATE kestrune_wine_test nlohmann_json::nlohmann_json ws2_32)
add_dependencies(webview_host_test webview-host-probe webview-standin webview-standin-no-entry)
add_test(NAME webview_host_test
         COMMAND ${PROJECT_SOURCE_DIR}/tests/gtk/run-under-xvfb ${KESTRUNE_WINE_RUN} $<TARGET_FILE:webview_host_test>)
set_tests_properties(webview_host_test PROPERTIES
  LABELS wine
  FIXTURES_REQUIRED wine_webview
  RESOURCE_LOCK wine_webview
  TIMEOUT 600
  ENVIRONMENT "WINEPREFIX=${CMAKE_BINARY_DIR}/wine/webview;KESTRUNE_WEBVIEW_HOST_PROBE=$<TARGET_FILE:webview-host-probe>;KESTRUNE_NO_ENTRY_RUNTIME=$<TARGET_FILE:webview-standin-no-entry>")
