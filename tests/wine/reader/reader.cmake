# The reader's store and shell under Wine: their native suites cross-built
# (one ctest entry per suite) and a suite of Windows paths, in the prefix of
# the fixture `reader`.
set(reader_tests ${PROJECT_SOURCE_DIR}/tests/reader)

# Real reading copies made on the Windows side, as the native suites make them.
add_library(kestrune_copy_maker_windows STATIC ${PROJECT_SOURCE_DIR}/tools/copy_maker.cpp)
target_include_directories(kestrune_copy_maker_windows PUBLIC ${PROJECT_SOURCE_DIR}/tools)
target_link_libraries(kestrune_copy_maker_windows PUBLIC kestrune_sqlite3 nlohmann_json::nlohmann_json)
# MinGW's GCC 12 at -O3 warns of an overlapping copy inside std::string's own
# operator+ (a known false alarm of that compiler); the maker adds strings.
target_compile_options(kestrune_copy_maker_windows PRIVATE -Wno-restrict)
add_library(kestrune_test_support_windows STATIC ${PROJECT_SOURCE_DIR}/tests/support/test_files.cpp)
target_include_directories(kestrune_test_support_windows PUBLIC ${PROJECT_SOURCE_DIR}/tests/support)
target_link_libraries(kestrune_test_support_windows PUBLIC kestrune_copy_maker_windows)

kestrune_wine_fixture(reader)
foreach(suite open proof book marks copy_view)
  kestrune_wine_test(store_${suite}_wine_test reader ${reader_tests}/${suite}_test.cpp)
  target_link_libraries(store_${suite}_wine_test PRIVATE kestrune_store kestrune_test_support_windows)
endforeach()

kestrune_wine_test(reader_paths_wine_test reader reader/paths_test.cpp)
target_link_libraries(reader_paths_wine_test PRIVATE kestrune_reader_shell kestrune_test_support_windows)

# The shell with the real dispatcher on the recorded window system.
kestrune_wine_test(reader_shell_wine_test reader ${reader_tests}/shell_test.cpp)
target_link_libraries(reader_shell_wine_test PRIVATE kestrune_reader_shell kestrune_page_assets kestrune_fw_testing
                                                     kestrune_test_support_windows)

# The reader's configuration and its page table as the Windows build packs them.
kestrune_wine_test(reader_config_wine_test reader ${reader_tests}/config_test.cpp)
target_link_libraries(reader_config_wine_test PRIVATE kestrune_reader_config kestrune_page_assets)

# What kestrune-reader.exe carries besides code.
kestrune_wine_test(reader_resources_wine_test reader reader/resources_test.cpp
  ENVIRONMENT KESTRUNE_READER_EXE=$<TARGET_FILE:kestrune-reader>)
target_link_libraries(reader_resources_wine_test PRIVATE version)
add_dependencies(reader_resources_wine_test kestrune-reader)

# kestrune-reader.exe as built, and as kestrune-setup's payload installs it,
# in a prefix with the stand-in web-view runtime, under Xvfb; the test
# (reader-exe.test.ts) is the stand-in's relay peer and plays the page. The
# engine runs the install on the very block kestrune-setup carries.
kestrune_engine_probe(engine-probe-setup engine-probe-setup ${KESTRUNE_PAYLOAD})
add_dependencies(engine-probe-setup setup-payload)
if(KESTRUNE_NPX)
  kestrune_wine_fixture(reader_exe WEB_VIEW)
  add_test(NAME reader_exe
           COMMAND ${PROJECT_SOURCE_DIR}/tests/gtk/run-under-xvfb
                   ${KESTRUNE_NPX} vitest run -c vitest.wine.config.ts tests/wine/reader/reader-exe.test.ts
           WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
  set_tests_properties(reader_exe PROPERTIES
    LABELS wine
    FIXTURES_REQUIRED wine_reader_exe
    RESOURCE_LOCK wine_reader_exe
    TIMEOUT 600
    ENVIRONMENT "WINEPREFIX=${CMAKE_BINARY_DIR}/wine/reader_exe;KESTRUNE_WINE_RUN=${KESTRUNE_WINE_RUN};KESTRUNE_READER_EXE=$<TARGET_FILE:kestrune-reader>;KESTRUNE_PROBE_SETUP=$<TARGET_FILE:engine-probe-setup>;KESTRUNE_SAMPLE_COPY=${KESTRUNE_NATIVE_BUILD}/sample.proof")
endif()

# The reader's browser suites that reach the native side, in Chromium against
# kestrune-reader.exe as built: reader-test-host of the native build runs it
# under Wine in a prefix with the stand-in web-view runtime and carries its
# pages through the relay bridge; dialog-user answers the system's own open
# dialog as a person would.
add_executable(dialog-user reader/dialog_user.cpp)
if(KESTRUNE_NPX AND EXISTS /usr/bin/chromium)
  kestrune_wine_fixture(reader_browser WEB_VIEW)
  add_test(NAME reader_browser
           COMMAND ${PROJECT_SOURCE_DIR}/tests/gtk/run-under-xvfb
                   ${KESTRUNE_NPX} vitest run -c vitest.windows-reader.config.ts
           WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
  set_tests_properties(reader_browser PROPERTIES
    LABELS wine
    FIXTURES_REQUIRED wine_reader_browser
    RESOURCE_LOCK wine_reader_browser
    TIMEOUT 1500
    ENVIRONMENT "WINEPREFIX=${CMAKE_BINARY_DIR}/wine/reader_browser;KESTRUNE_WINE_RUN=${KESTRUNE_WINE_RUN};KESTRUNE_WINDOWS_READER=$<TARGET_FILE:kestrune-reader>;KESTRUNE_DIALOG_USER=$<TARGET_FILE:dialog-user>;KESTRUNE_READER_TEST_HOST=${KESTRUNE_NATIVE_BUILD}/tests/reader-test-host;KESTRUNE_MAKE_COPY=${KESTRUNE_NATIVE_BUILD}/tools/kestrune-make-copy")
endif()
