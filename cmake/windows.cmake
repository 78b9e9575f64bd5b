# The Windows build (preset `windows`, toolchain mingw-w64-x86_64.cmake):
# the setup and the remover with the reader's installer package in the
# payload, the test stand-ins, and the suites that run under Wine.
enable_language(RC)

# Header-only parts of the build machine's libraries that the Windows
# programs use as they are: nlohmann::json, and ICU's UTF-8 macros (macros
# only; nothing of ICU is linked). Only their own folders are shown to MinGW,
# never the build machine's /usr/include as a whole (its C library headers
# are Linux's).
find_path(KESTRUNE_NLOHMANN_INCLUDE nlohmann/json.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
find_path(KESTRUNE_ICU_INCLUDE unicode/utf8.h PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
set(KESTRUNE_HOST_HEADERS ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${KESTRUNE_HOST_HEADERS})
file(CREATE_LINK ${KESTRUNE_NLOHMANN_INCLUDE}/nlohmann ${KESTRUNE_HOST_HEADERS}/nlohmann SYMBOLIC)
file(CREATE_LINK ${KESTRUNE_ICU_INCLUDE}/unicode ${KESTRUNE_HOST_HEADERS}/unicode SYMBOLIC)
add_library(nlohmann_json INTERFACE)
target_include_directories(nlohmann_json SYSTEM INTERFACE ${KESTRUNE_HOST_HEADERS})
add_library(nlohmann_json::nlohmann_json ALIAS nlohmann_json)

# GoogleTest from Debian's sources, built for Windows; its own code is not
# held to our warning flags.
set(KESTRUNE_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources")
get_directory_property(kestrune_options COMPILE_OPTIONS)
set_directory_properties(PROPERTIES COMPILE_OPTIONS "")
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${KESTRUNE_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
set_directory_properties(PROPERTIES COMPILE_OPTIONS "${kestrune_options}")

find_program(KESTRUNE_NODE node REQUIRED)
find_program(KESTRUNE_MAKENSIS makensis REQUIRED)

# kestrune_windows_program(TARGET): a program we ship. It is linked
# terminal-server aware, and every build checks it as linked
# (check_program.cmake): it imports only the system's KnownDLLs, and it
# carries the terminal-server mark.
function(kestrune_windows_program target)
  target_link_options(${target} PRIVATE -Wl,--tsaware)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${CMAKE_OBJDUMP} -DPROGRAM=$<TARGET_FILE:${target}>
            -P ${PROJECT_SOURCE_DIR}/cmake/check_program.cmake
    VERBATIM)
endfunction()

# Test programs run under Wine, in the prefix that each test names.
set(CMAKE_CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/tests/wine/wine-run)

# Brotli's decoder and SQLite from Debian's own sources.
include(${CMAKE_CURRENT_LIST_DIR}/debian_sources.cmake)

# The build machine's own tools that the Windows build runs (the payload
# packer, the writer of the store's Unicode tables), built natively on the
# side: a cross build cannot run what it compiles.
include(ExternalProject)
set(KESTRUNE_PACK_PAYLOAD ${CMAKE_BINARY_DIR}/host-tools/pack-payload)
set(KESTRUNE_UNICODE_TABLES_TOOL ${CMAKE_BINARY_DIR}/host-tools/unicode-tables)
ExternalProject_Add(host-tools
  SOURCE_DIR ${PROJECT_SOURCE_DIR}/tools/host
  BINARY_DIR ${CMAKE_BINARY_DIR}/host-tools
  CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release
  BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target pack-payload unicode-tables
  INSTALL_COMMAND ""
  BUILD_ALWAYS ON
  BUILD_BYPRODUCTS ${KESTRUNE_PACK_PAYLOAD} ${KESTRUNE_UNICODE_TABLES_TOOL})

# The host layer: its portable core and the page service.
add_subdirectory(framework)
# The page folder, embedded in the setup and the remover as in the reader.
include(${PROJECT_SOURCE_DIR}/tools/page_assets.cmake)
# The reader's store and shell (its window host is the web-view backend's).
add_subdirectory(reader)
add_subdirectory(setup)
add_subdirectory(tests/wine)
