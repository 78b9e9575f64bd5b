# Libraries that Windows has no Debian package of, compiled for it by our
# CMake from Debian's own source packages. scripts/debian-source (run by
# scripts/bootstrap) unpacks them once into a cache outside the tree;
# nothing of them is ever committed.
if(DEFINED ENV{KESTRUNE_CACHE})
  set(kestrune_cache_default $ENV{KESTRUNE_CACHE})
elseif(DEFINED ENV{XDG_CACHE_HOME})
  set(kestrune_cache_default $ENV{XDG_CACHE_HOME}/kestrune)
else()
  set(kestrune_cache_default $ENV{HOME}/.cache/kestrune)
endif()
set(KESTRUNE_DEBIAN_SOURCES ${kestrune_cache_default}/debian-source
    CACHE PATH "Debian's source packages, unpacked by scripts/debian-source")

# kestrune_debian_source(VAR PACKAGE FILE): VAR is PACKAGE's unpacked tree,
# which must hold FILE.
function(kestrune_debian_source var package file)
  set(tree ${KESTRUNE_DEBIAN_SOURCES}/${package})
  if(NOT EXISTS ${tree}/${file})
    message(FATAL_ERROR "Debian's source of ${package} is not in ${tree}; run scripts/bootstrap, "
                        "which fetches it with apt-get source")
  endif()
  set(${var} ${tree} PARENT_SCOPE)
  # A tree fetched again (another version) configures the build again.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${tree}/debian/kestrune-source.dsc)
endfunction()

# Third-party code is built as its authors build it, not held to our
# warnings: each of its targets starts with no compile options.
function(kestrune_third_party target)
  set_property(TARGET ${target} PROPERTY COMPILE_OPTIONS "")
  set_property(TARGET ${target} PROPERTY C_STANDARD 99)
endfunction()

# Brotli's decoder, for the page service (the packer compresses with Node's
# own Brotli at build time; only decoding happens in the programs).
kestrune_debian_source(KESTRUNE_BROTLI_SOURCE brotli c/dec/decode.c)
add_library(kestrune_brotlidec STATIC
  ${KESTRUNE_BROTLI_SOURCE}/c/common/constants.c
  ${KESTRUNE_BROTLI_SOURCE}/c/common/context.c
  ${KESTRUNE_BROTLI_SOURCE}/c/common/dictionary.c
  ${KESTRUNE_BROTLI_SOURCE}/c/common/platform.c
  ${KESTRUNE_BROTLI_SOURCE}/c/common/transform.c
  ${KESTRUNE_BROTLI_SOURCE}/c/dec/bit_reader.c
  ${KESTRUNE_BROTLI_SOURCE}/c/dec/decode.c
  ${KESTRUNE_BROTLI_SOURCE}/c/dec/huffman.c
  ${KESTRUNE_BROTLI_SOURCE}/c/dec/state.c
)
kestrune_third_party(kestrune_brotlidec)
target_include_directories(kestrune_brotlidec SYSTEM PUBLIC ${KESTRUNE_BROTLI_SOURCE}/c/include)
