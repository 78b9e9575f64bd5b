# The writer of the store's Unicode tables, for the native build and for
# the host-tool build that the Windows build runs it from (tools/host).
find_package(PkgConfig REQUIRED)
pkg_check_modules(ICU_UC REQUIRED IMPORTED_TARGET icu-uc)
add_executable(unicode-tables ${CMAKE_CURRENT_LIST_DIR}/unicode_tables_main.cpp)
target_link_libraries(unicode-tables PRIVATE PkgConfig::ICU_UC)
