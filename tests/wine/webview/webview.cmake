# The stand-in web-view runtime (standin/, formats in standin/protocol.hpp),
# which `scripts/wine-prefix DIR --web-view` installs where the loader looks,
# and its tests: the declarations' slots and identities against the
# runtime's published table, the stand-in's own behaviour, and its relay.
set(webview_dir ${CMAKE_CURRENT_LIST_DIR})

add_library(webview-standin SHARED
  ${webview_dir}/standin/base.cpp
  ${webview_dir}/standin/driver.cpp
  ${webview_dir}/standin/entry.cpp
  ${webview_dir}/standin/page_events.cpp
  ${webview_dir}/standin/webview.cpp)
set_target_properties(webview-standin PROPERTIES
  OUTPUT_NAME EmbeddedBrowserWebView PREFIX ""
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/webview-runtime
  ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/webview-runtime)
target_include_directories(webview-standin PRIVATE ${PROJECT_SOURCE_DIR}/framework/win32/include)
target_link_libraries(webview-standin PRIVATE nlohmann_json::nlohmann_json ole32 user32 gdi32 ws2_32)
# One file that any program of the prefix can load, without MinGW's DLLs.
target_link_options(webview-standin PRIVATE -static)

# The same library without its entry point.
add_library(webview-standin-no-entry SHARED ${webview_dir}/standin/no_entry.cpp)
set_target_properties(webview-standin-no-entry PROPERTIES
  OUTPUT_NAME EmbeddedBrowserWebView PREFIX ""
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/webview-runtime-no-entry
  ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/webview-runtime-no-entry)
target_link_options(webview-standin-no-entry PRIVATE -static)

# A small host of the web view for the stand-in's own tests (see probe.cpp).
add_executable(webview-probe ${webview_dir}/probe.cpp)
target_include_directories(webview-probe PRIVATE ${PROJECT_SOURCE_DIR}/framework/win32/include
                                         ${PROJECT_SOURCE_DIR}/framework/include)
target_link_libraries(webview-probe PRIVATE nlohmann_json::nlohmann_json ole32 shlwapi user32)

kestrune_wine_fixture(webview WEB_VIEW)

# The declarations against the runtime's published table, beside the repository.
kestrune_wine_test(webview_abi_test webview ${webview_dir}/abi_test.cpp
  ENVIRONMENT KESTRUNE_WEBVIEW_INTERFACES=${PROJECT_SOURCE_DIR}/../shared/webview2/interfaces.tsv)
target_include_directories(webview_abi_test PRIVATE ${PROJECT_SOURCE_DIR}/framework/win32/include)

kestrune_wine_test(webview_standin_test webview ${webview_dir}/standin_test.cpp
  ENVIRONMENT KESTRUNE_NO_ENTRY_RUNTIME=$<TARGET_FILE:webview-standin-no-entry>
              KESTRUNE_WEBVIEW_PROBE=$<TARGET_FILE:webview-probe>)
target_include_directories(webview_standin_test PRIVATE ${PROJECT_SOURCE_DIR}/framework/win32/include)
target_link_libraries(webview_standin_test PRIVATE ole32 user32)
add_dependencies(webview_standin_test webview-standin webview-standin-no-entry webview-probe)

# The relay both ways, with a peer on the Linux side (relay-peer.ts).
if(KESTRUNE_NPX)
  add_test(NAME webview_relay COMMAND ${KESTRUNE_NPX} vitest run -c vitest.wine.config.ts tests/wine/webview/relay.test.ts
           WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
  set_tests_properties(webview_relay PROPERTIES
    LABELS wine
    FIXTURES_REQUIRED wine_webview
    RESOURCE_LOCK wine_webview
    TIMEOUT 300
    ENVIRONMENT "WINEPREFIX=${CMAKE_BINARY_DIR}/wine/webview;KESTRUNE_WINE_RUN=${KESTRUNE_WINE_RUN};KESTRUNE_WEBVIEW_PROBE=$<TARGET_FILE:webview-probe>")
endif()

# The loader's rules for which installed runtime a process may load.
kestrune_wine_test(runtime_loader_test webview ${webview_dir}/runtime_loader_test.cpp)
target_include_directories(runtime_loader_test PRIVATE ${PROJECT_SOURCE_DIR}/framework/win32/src)
target_link_libraries(runtime_loader_test PRIVATE kestrune_fw_win32)
