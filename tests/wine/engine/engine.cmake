# The install and removal engines under Wine. engine-probe runs them as the
# setup's start-up will; it is linked with test payload blocks, and without
# one it is the remover that those blocks carry as their core.

add_executable(standin-package engine/standin_package.cpp)
target_link_libraries(standin-package PRIVATE kestrune_wide_text)

function(kestrune_engine_probe target output)
  kestrune_payload_source(payload ${target} ${ARGN})
  add_executable(${target} engine/engine_probe.cpp ${payload})
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${output})
  target_link_libraries(${target} PRIVATE kestrune_setup_engines)
endfunction()

# The remover of the test blocks, written by their installs as setup.exe.
kestrune_engine_probe(engine-remover setup)

# A reader package that is silent without /S, for the windowless install:
# a headless Wine cannot show a package's screens.
set(silent_package ${CMAKE_CURRENT_BINARY_DIR}/silent/reader-setup.exe)
add_custom_command(
  OUTPUT ${silent_package}
  COMMAND ${KESTRUNE_MAKENSIS} -V2 -NOCD -DKESTRUNE_SILENT
          -DVERSION=${KESTRUNE_READER_VERSION}
          -DREADER_EXE=${KESTRUNE_READER_PROGRAM}
          -DNOTICES=${KESTRUNE_READER_NOTICES}
          -DPROOF_ICON=${KESTRUNE_PROOF_ICON}
          -DOUTFILE=${silent_package}
          ${PROJECT_SOURCE_DIR}/setup/package/reader.nsi
  DEPENDS ${PROJECT_SOURCE_DIR}/setup/package/reader.nsi reader-package ${KESTRUNE_READER_PACKAGE}
  COMMENT "Building the silent reader package for the tests"
  VERBATIM)

# kestrune_engine_block(NAME INSTALLER [SECOND-APP-INSTALLER]): a block with
# engine-remover as its core and the reader (and the app "notes") installed
# by INSTALLER. Sets NAME_block.
function(kestrune_engine_block name installer)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/blocks)
  set(notes "")
  if(ARGN)
    set(notes ",{\"id\":\"notes\",\"name\":\"Kestrune Notes\",\"product\":\"Kestrune Notes\",\"exe\":\"kestrune-notes.exe\",\"version\":\"2.0\",\"icon\":\"${KESTRUNE_READER_PICTURE}\",\"about\":\"Notes.\",\"keeps\":\"Notes stay.\",\"installer\":\"${ARGN}\",\"files\":[\"${KESTRUNE_READER_NOTICES}\"]}")
  endif()
  file(GENERATE OUTPUT ${dir}/${name}.json CONTENT
"{\"package\":{\"id\":\"reader\",\"name\":\"Kestrune Reader\"},\"core\":\"$<TARGET_FILE:engine-remover>\",\
\"apps\":[{\"id\":\"reader\",\"name\":\"Kestrune Reader\",\"product\":\"Kestrune Reader\",\"exe\":\"kestrune-reader.exe\",\
\"version\":\"${KESTRUNE_READER_VERSION}\",\"icon\":\"${KESTRUNE_READER_PICTURE}\",\"about\":\"Read a copy and mark it.\",\
\"keeps\":\"Reading copies stay where you saved them. Only the program is removed.\",\"installer\":\"${installer}\",\
\"files\":[\"${KESTRUNE_READER_PROGRAM}\",\"${KESTRUNE_READER_NOTICES}\",\"${KESTRUNE_PROOF_ICON}\"]}${notes}]}")
  add_custom_command(
    OUTPUT ${dir}/${name}.block
    COMMAND ${CMAKE_BINARY_DIR}/host-tools/pack-payload ${dir}/${name}.json ${dir}/${name}.block
    DEPENDS host-tools ${dir}/${name}.json engine-remover reader-package ${KESTRUNE_READER_PACKAGE}
            standin-package reader-standin ${installer} ${ARGN}
    COMMENT "Packing the test block ${name}"
    VERBATIM)
  add_custom_target(engine-block-${name} DEPENDS ${dir}/${name}.block)
  set(${name}_block ${dir}/${name}.block PARENT_SCOPE)
endfunction()

kestrune_engine_block(reader ${KESTRUNE_READER_PACKAGE})
kestrune_engine_block(standin $<TARGET_FILE:standin-package> $<TARGET_FILE:standin-package>)
kestrune_engine_block(silent ${silent_package})

kestrune_engine_probe(engine-probe-reader engine-probe-reader ${reader_block})
add_dependencies(engine-probe-reader engine-block-reader)
kestrune_engine_probe(engine-probe-standin engine-probe-standin ${standin_block})
add_dependencies(engine-probe-standin engine-block-standin)
kestrune_engine_probe(engine-probe-silent engine-probe-silent ${silent_block})
add_dependencies(engine-probe-silent engine-block-silent)

kestrune_wine_fixture(engine)
set(engine_test_environment
  KESTRUNE_PROBE_READER=$<TARGET_FILE:engine-probe-reader>
  KESTRUNE_PROBE_STANDIN=$<TARGET_FILE:engine-probe-standin>
  KESTRUNE_REMOVER=$<TARGET_FILE:engine-remover>
  KESTRUNE_STANDIN_PACKAGE=$<TARGET_FILE:standin-package>
  KESTRUNE_READER_STANDIN=$<TARGET_FILE:reader-standin>
  KESTRUNE_READER_PROGRAM=${KESTRUNE_READER_PROGRAM}
  KESTRUNE_READER_NOTICES=${KESTRUNE_READER_NOTICES}
  KESTRUNE_PROOF_ICON=${KESTRUNE_PROOF_ICON}
  KESTRUNE_READER_PACKAGE=${KESTRUNE_READER_PACKAGE}
  KESTRUNE_RECORD_ARGS=$<TARGET_FILE:record-args>)
# The suites that need a small drive and links run in their own test below.
kestrune_wine_test(engine_test engine engine/engine_test.cpp
  ENVIRONMENT ${engine_test_environment} "GTEST_FILTER=-SmallDrive.*:LinkedWorkFolder.*:AccessList.*")
target_link_libraries(engine_test PRIVATE kestrune_setup_engine)
# Its runs of the real package take three minutes on a quiet machine and
# several times that on a busy one; the limit is only against a hang.
set_tests_properties(engine_test PROPERTIES TIMEOUT 1500)
add_dependencies(engine_test engine-probe-reader engine-probe-standin engine-remover reader-standin record-args
                 reader-package)

# Runs that do not fit a small drive, a work folder reached through links
# (a tmpfs and Unix symlinks made around the run, taken down after it), and
# the access-list calls read from Wine's trace on the Unix error stream.
add_test(NAME engine_linux_fixtures_test
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/engine/with-linux-fixtures.sh ${KESTRUNE_WINE_RUN}
                 $<TARGET_FILE:engine_test>)
set_tests_properties(engine_linux_fixtures_test PROPERTIES
  LABELS wine
  FIXTURES_REQUIRED wine_engine
  RESOURCE_LOCK wine_engine
  TIMEOUT 600
  SKIP_RETURN_CODE 77
  ENVIRONMENT "WINEPREFIX=${CMAKE_BINARY_DIR}/wine/engine;${engine_test_environment}")

# The windowless install against the package alone, and what the progress
# polling costs; figures only.
add_executable(engine_bench engine/engine_bench.cpp)
target_link_libraries(engine_bench PRIVATE kestrune_wine_test)
add_dependencies(engine_bench engine-probe-silent engine-probe-standin)
