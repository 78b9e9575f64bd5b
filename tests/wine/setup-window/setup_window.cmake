# The setup and the remover as built, with their window, against the
# stand-in web-view runtime in a prefix of its own, under Xvfb (Wine needs a
# display to make windows). The install and the removal in it are real.
kestrune_wine_fixture(setup_window WEB_VIEW)
add_executable(setup_window_test ${CMAKE_CURRENT_LIST_DIR}/setup_window_test.cpp support/gtest_wmain.cpp)
target_link_libraries(setup_window_test PRIVATE kestrune_wine_test nlohmann_json::nlohmann_json ws2_32)
add_dependencies(setup_window_test kestrune-setup setup-remover webview-standin)
add_test(NAME setup_window_test
         COMMAND ${PROJECT_SOURCE_DIR}/tests/gtk/run-under-xvfb ${KESTRUNE_WINE_RUN} $<TARGET_FILE:setup_window_test>)
set_tests_properties(setup_window_test PROPERTIES
  LABELS wine
  FIXTURES_REQUIRED wine_setup_window
  RESOURCE_LOCK wine_setup_window
  TIMEOUT 900
  ENVIRONMENT "WINEPREFIX=${CMAKE_BINARY_DIR}/wine/setup_window;KESTRUNE_SETUP=$<TARGET_FILE:kestrune-setup>;KESTRUNE_REMOVER=$<TARGET_FILE:setup-remover>")
