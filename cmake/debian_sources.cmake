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

# SQLite for the reading-copy store. Debian's source package is SQLite's own
# canonical tree, not the one-file amalgamation, so the amalgamation is made
# here by the tree's own build step (its configure and `make sqlite3.c`, with
# the build machine's compiler and tclsh), once per build folder and again
# only when the fetched tree changes; then it is compiled for Windows.
kestrune_debian_source(KESTRUNE_SQLITE_SOURCE sqlite3 tool/mksqlite3c.tcl)
set(KESTRUNE_SQLITE_AMALGAMATION ${CMAKE_BINARY_DIR}/sqlite3-amalgamation)
find_program(KESTRUNE_TCLSH NAMES tclsh tclsh8.6 REQUIRED)
add_custom_command(
  OUTPUT ${KESTRUNE_SQLITE_AMALGAMATION}/sqlite3.c ${KESTRUNE_SQLITE_AMALGAMATION}/include/sqlite3.h
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${KESTRUNE_SQLITE_AMALGAMATION}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${KESTRUNE_SQLITE_AMALGAMATION}/include
  COMMAND ${CMAKE_COMMAND} -E chdir ${KESTRUNE_SQLITE_AMALGAMATION}
          ${CMAKE_COMMAND} -E env --unset=CFLAGS --unset=CPPFLAGS --unset=LDFLAGS CC=cc TCLSH_CMD=${KESTRUNE_TCLSH}
          sh ${KESTRUNE_SQLITE_SOURCE}/configure --quiet --disable-tcl --disable-readline
  COMMAND ${CMAKE_COMMAND} -E chdir ${KESTRUNE_SQLITE_AMALGAMATION} make --no-print-directory sqlite3.c
  COMMAND ${CMAKE_COMMAND} -E copy ${KESTRUNE_SQLITE_AMALGAMATION}/sqlite3.h
          ${KESTRUNE_SQLITE_AMALGAMATION}/include/sqlite3.h
  DEPENDS ${KESTRUNE_SQLITE_SOURCE}/debian/kestrune-source.dsc
  COMMENT "Making SQLite's amalgamation from Debian's source"
  VERBATIM)

add_library(kestrune_sqlite3 STATIC ${KESTRUNE_SQLITE_AMALGAMATION}/sqlite3.c)
kestrune_third_party(kestrune_sqlite3)
target_include_directories(kestrune_sqlite3 SYSTEM PUBLIC ${KESTRUNE_SQLITE_AMALGAMATION}/include)
target_compile_definitions(kestrune_sqlite3 PRIVATE
  # The store opens each connection with SQLITE_OPEN_NOMUTEX and uses it from
  # one thread at a time, while copies are opened from several task threads:
  # the library's own shared state needs its locks.
  SQLITE_THREADSAFE=1
  # As Debian builds it for the Linux reader, so that a copy's file and the
  # statements' limits behave alike on both systems: deleted content is
  # overwritten, LIKE never matches a blob, and the same limits apply.
  SQLITE_SECURE_DELETE
  SQLITE_LIKE_DOESNT_MATCH_BLOBS
  SQLITE_MAX_SCHEMA_RETRY=25
  SQLITE_MAX_VARIABLE_NUMBER=250000
  # The store never loads extensions; without the loader no copy can ask for one.
  SQLITE_OMIT_LOAD_EXTENSION
  # Names are file names, never URIs ("file:" names are guarded in the store too).
  SQLITE_USE_URI=0
)
