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
