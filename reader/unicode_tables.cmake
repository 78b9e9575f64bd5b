# kestrune_unicode_tables(TARGET TOOL TOOL_TARGET): the store's Unicode
# questions answered from tables that TOOL (tools/unicode_tables_main.cpp,
# built for the build machine as TOOL_TARGET) writes from ICU at build time.
function(kestrune_unicode_tables target tool tool_target)
  set(generated ${CMAKE_CURRENT_BINARY_DIR}/unicode_tables.cpp)
  add_custom_command(
    OUTPUT ${generated}
    COMMAND ${tool} ${generated}
    DEPENDS ${tool_target} ${tool}
    COMMENT "Writing the store's Unicode tables from ICU"
    VERBATIM)
  add_library(${target} STATIC
    ${CMAKE_CURRENT_SOURCE_DIR}/src/unicode_text.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/unicode_text_tables.cpp
    ${generated})
  target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/src)
endfunction()
