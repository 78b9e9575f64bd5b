# The Windows side of the setup: the machine layer, the programs with their
# payload and resources, and what the tests stand in with.

# What the engine asks of Windows.
add_library(kestrune_setup_machine STATIC src/process_windows.cpp src/machine_windows.cpp)

# The install and removal engines.
add_library(kestrune_setup_engines STATIC src/disk_windows.cpp src/machine_work_windows.cpp src/folder_security_windows.cpp src/install_windows.cpp
            src/removal_windows.cpp src/update_windows.cpp)
target_link_libraries(kestrune_setup_engines PUBLIC kestrune_setup_machine)
target_link_libraries(kestrune_setup_machine PUBLIC kestrune_setup_engine kestrune_windows_base)

# The commands' dispatcher, the look and the open.
target_sources(kestrune_setup_commands PRIVATE src/commands_windows.cpp)
target_link_libraries(kestrune_setup_commands PUBLIC kestrune_setup_engines)

# Stand-ins for what the tests need of Windows and of the reader.
add_subdirectory(testing)
# The reader's installer package.
add_subdirectory(package)

set(KESTRUNE_SETUP_VERSION 1.0.1 CACHE STRING "The setup's version")

# The Windows resources: "requireAdministrator" in a release build, as the
# setup writes under Program Files and HKLM; "asInvoker" in a debug build, so
# that it can be run and debugged without elevation.
if(CMAKE_BUILD_TYPE STREQUAL "Debug")
  set(KESTRUNE_EXECUTION_LEVEL asInvoker)
else()
  set(KESTRUNE_EXECUTION_LEVEL requireAdministrator)
endif()
string(REPLACE "." "," KESTRUNE_SETUP_VERSION_COMMAS ${KESTRUNE_SETUP_VERSION})
set(KESTRUNE_SETUP_MANIFEST ${CMAKE_CURRENT_BINARY_DIR}/setup.manifest CACHE INTERNAL "")
configure_file(resources/setup.manifest.in ${KESTRUNE_SETUP_MANIFEST} @ONLY)
set(KESTRUNE_SETUP_RC ${CMAKE_CURRENT_BINARY_DIR}/setup.rc CACHE INTERNAL "")
configure_file(resources/setup.rc.in ${KESTRUNE_SETUP_RC} @ONLY)

# kestrune_payload_source(OUT BLOCK): the source that links BLOCK into a
# program's read-only data; no BLOCK gives the remover's empty block. The
# block is a build input: a program re-links when it changes.
function(kestrune_payload_source out name)
  set(block ${ARGN})
  if(block)
    set(KESTRUNE_PAYLOAD_WHAT "the block ${block}")
    set(KESTRUNE_PAYLOAD_INCBIN "    .incbin \"${block}\"")
  else()
    set(KESTRUNE_PAYLOAD_WHAT "the empty block of the remover")
    set(KESTRUNE_PAYLOAD_INCBIN "")
  endif()
  set(source ${CMAKE_CURRENT_BINARY_DIR}/payload/${name}.cpp)
  configure_file(${PROJECT_SOURCE_DIR}/setup/src/payload_block.cpp.in ${source} @ONLY)
  if(block)
    set_source_files_properties(${source} PROPERTIES OBJECT_DEPENDS ${block})
  endif()
  set(${out} ${source} PARENT_SCOPE)
endfunction()

# kestrune_setup_program(TARGET OUTPUT-NAME [BLOCK]): the setup's sources
# with one payload block, its resources and a graphical entry. Tests call it
# too, for the setup with a block of their own.
function(kestrune_setup_program target output)
  kestrune_payload_source(payload ${target} ${ARGN})
  add_executable(${target} WIN32 ${PROJECT_SOURCE_DIR}/setup/src/main.cpp ${payload} ${KESTRUNE_SETUP_RC})
  set_source_files_properties(${KESTRUNE_SETUP_RC} TARGET_DIRECTORY ${target} PROPERTIES
    OBJECT_DEPENDS "${KESTRUNE_SETUP_MANIFEST};${KESTRUNE_READER_ICON}")
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${output})
  target_link_libraries(${target} PRIVATE kestrune_setup_engines kestrune_setup_app kestrune_setup_config
                                          kestrune_setup_commands kestrune_fw_win32)
  kestrune_windows_program(${target})
endfunction()

# The remover: the setup with an empty payload. It is the payload's core.
kestrune_setup_program(setup-remover setup)

# The block of kestrune-setup: the remover as the core, and the reader's
# installer package with what the payload says of the reader.
set(KESTRUNE_PAYLOAD ${CMAKE_CURRENT_BINARY_DIR}/payload/kestrune-setup.block CACHE INTERNAL "")
set(description ${CMAKE_CURRENT_BINARY_DIR}/payload/description.json)
configure_file(resources/description.json.in ${description}.in @ONLY)
file(GENERATE OUTPUT ${description} INPUT ${description}.in)
add_custom_command(
  OUTPUT ${KESTRUNE_PAYLOAD}
  COMMAND ${KESTRUNE_PACK_PAYLOAD} ${description} ${KESTRUNE_PAYLOAD}
  DEPENDS host-tools ${KESTRUNE_PACK_PAYLOAD} ${description} setup-remover reader-package ${KESTRUNE_READER_PACKAGE}
          ${KESTRUNE_READER_PACKAGE} ${KESTRUNE_READER_PICTURE}
  COMMENT "Packing the remover and the reader's installer package into the payload block"
  VERBATIM)
add_custom_target(setup-payload DEPENDS ${KESTRUNE_PAYLOAD})

kestrune_setup_program(kestrune-setup kestrune-setup ${KESTRUNE_PAYLOAD})
add_dependencies(kestrune-setup setup-payload)
