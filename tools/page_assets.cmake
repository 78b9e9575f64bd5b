# The embedded asset table: the packer builds the page folder with esbuild,
# adds the fonts and writes the table's C++ source into the build folder.
find_program(KESTRUNE_NODE node REQUIRED)

file(GLOB_RECURSE KESTRUNE_PAGE_INPUTS CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/shell/*
  ${PROJECT_SOURCE_DIR}/framework/page/*
  ${PROJECT_SOURCE_DIR}/core/*)

set(KESTRUNE_PAGE_ASSETS_CPP ${CMAKE_CURRENT_BINARY_DIR}/page_assets.cpp)
# The built page folder the table is packed from.
set(KESTRUNE_PAGE_STAGING ${CMAKE_CURRENT_BINARY_DIR}/page)
add_custom_command(
  OUTPUT ${KESTRUNE_PAGE_ASSETS_CPP}
  COMMAND ${KESTRUNE_NODE} ${CMAKE_CURRENT_LIST_DIR}/pack-assets.mjs
          --root ${PROJECT_SOURCE_DIR}
          --staging ${KESTRUNE_PAGE_STAGING}
          --out ${KESTRUNE_PAGE_ASSETS_CPP}
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/pack-assets.mjs ${KESTRUNE_PAGE_INPUTS}
          ${PROJECT_SOURCE_DIR}/package-lock.json
  COMMENT "Packing the page folder into the asset table"
  VERBATIM)

add_library(kestrune_page_assets STATIC ${KESTRUNE_PAGE_ASSETS_CPP})
target_include_directories(kestrune_page_assets PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(kestrune_page_assets PUBLIC kestrune_framework)
