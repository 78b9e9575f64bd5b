# The link check of the shipped programs (cmake/check_program.cmake) on three
# small programs: one that imports bcrypt.dll, which is not a KnownDLL; one
# of KnownDLLs only but without the terminal-server mark; and one with both
# right, which alone passes.
set(program_check_dir ${CMAKE_CURRENT_LIST_DIR})
add_executable(check-imports-bcrypt ${program_check_dir}/uses_random.cpp)
target_link_libraries(check-imports-bcrypt PRIVATE bcrypt)
target_link_options(check-imports-bcrypt PRIVATE -Wl,--tsaware)
add_executable(check-not-tsaware ${program_check_dir}/uses_random.cpp)
target_compile_definitions(check-not-tsaware PRIVATE KESTRUNE_KNOWN_ONLY)
target_link_libraries(check-not-tsaware PRIVATE advapi32)
add_executable(check-sound ${program_check_dir}/uses_random.cpp)
target_compile_definitions(check-sound PRIVATE KESTRUNE_KNOWN_ONLY)
target_link_libraries(check-sound PRIVATE advapi32)
target_link_options(check-sound PRIVATE -Wl,--tsaware)

foreach(case "check-imports-bcrypt|: imports that are not KnownDLLs: bcrypt[.]dll"
             "check-not-tsaware|: not marked terminal-server aware"
             "check-sound|")
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 target)
  list(GET case 1 said)
  add_test(NAME program_check_${target}
           COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${CMAKE_OBJDUMP} -DPROGRAM=$<TARGET_FILE:${target}>
                   -P ${PROJECT_SOURCE_DIR}/cmake/check_program.cmake)
  set_tests_properties(program_check_${target} PROPERTIES LABELS build)
  if(said)
    # Refused, with the reason (said only on the way to a failure).
    set_tests_properties(program_check_${target} PROPERTIES PASS_REGULAR_EXPRESSION "${said}")
  endif()
endforeach()
