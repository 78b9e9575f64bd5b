# The setup's command server (see command_server.cpp), which setup-test-host
# runs under Wine, and the setup's commands through that host in Vitest.
# It is built like the setup: without a payload it is the remover, which
# the block of the setup's server carries as its core, so that an install
# through the host writes a remover that can be driven the same way.

# kestrune_command_server(TARGET OUTPUT-NAME [BLOCK])
function(kestrune_command_server target output)
  kestrune_payload_source(payload ${target} ${ARGN})
  add_executable(${target} command-server/command_server.cpp ${payload})
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${output})
  target_link_libraries(${target} PRIVATE kestrune_setup_app kestrune_setup_commands kestrune_fw_testing)
endfunction()

kestrune_command_server(remover-server remover-server)

# The block: the remover's server as the core, and the reader with its real
# installer package, as the shipped block has it.
set(server_dir ${CMAKE_CURRENT_BINARY_DIR}/command-server)
file(GENERATE OUTPUT ${server_dir}/setup-server.json CONTENT
"{\"package\":{\"id\":\"reader\",\"name\":\"Kestrune Reader\"},\"core\":\"$<TARGET_FILE:remover-server>\",\
\"apps\":[{\"id\":\"reader\",\"name\":\"Kestrune Reader\",\"product\":\"Kestrune Reader\",\"exe\":\"kestrune-reader.exe\",\
\"version\":\"${KESTRUNE_READER_VERSION}\",\"icon\":\"${KESTRUNE_READER_PICTURE}\",\"about\":\"Read a copy and mark it.\",\
\"keeps\":\"Reading copies stay where you saved them. Only the program is removed.\",\"installer\":\"${KESTRUNE_READER_PACKAGE}\",\
\"files\":[\"${KESTRUNE_READER_PROGRAM}\",\"${KESTRUNE_READER_NOTICES}\",\"${KESTRUNE_PROOF_ICON}\"]}]}")
add_custom_command(
  OUTPUT ${server_dir}/setup-server.block
  COMMAND ${CMAKE_BINARY_DIR}/host-tools/pack-payload ${server_dir}/setup-server.json ${server_dir}/setup-server.block
  DEPENDS host-tools ${server_dir}/setup-server.json remover-server reader-package ${KESTRUNE_READER_PACKAGE}
          reader-standin
  COMMENT "Packing the block of the setup's command server"
  VERBATIM)
add_custom_target(setup-server-block DEPENDS ${server_dir}/setup-server.block)
kestrune_command_server(setup-server setup-server ${server_dir}/setup-server.block)
add_dependencies(setup-server setup-server-block)

# The commands through setup-test-host, which the native build (preset
# default) makes; scripts/test builds it first.
set(KESTRUNE_NATIVE_BUILD ${PROJECT_SOURCE_DIR}/build/default CACHE PATH
    "The native build that holds setup-test-host")
find_program(KESTRUNE_NPX npx)
if(KESTRUNE_NPX)
  kestrune_wine_fixture(commands)
  add_test(NAME setup_commands COMMAND ${KESTRUNE_NPX} vitest run -c vitest.wine.config.ts tests/wine/setup-commands.test.ts
           WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
  set_tests_properties(setup_commands PROPERTIES
    LABELS wine
    FIXTURES_REQUIRED wine_commands
    RESOURCE_LOCK wine_commands
    TIMEOUT 900
    ENVIRONMENT "WINEPREFIX=${CMAKE_BINARY_DIR}/wine/commands;KESTRUNE_SETUP_TEST_HOST=${KESTRUNE_NATIVE_BUILD}/tests/setup-test-host;KESTRUNE_SETUP_SERVER=$<TARGET_FILE:setup-server>;KESTRUNE_REMOVER_SERVER=$<TARGET_FILE:remover-server>;KESTRUNE_WINE_RUN=${KESTRUNE_WINE_RUN};KESTRUNE_PACKED_FILES=${KESTRUNE_READER_PROGRAM}|${KESTRUNE_READER_NOTICES}|${KESTRUNE_PROOF_ICON};KESTRUNE_READER_PACKAGE=${KESTRUNE_READER_PACKAGE}")
endif()
