# The setup's payload packer, for the native build and for the host-tool
# build that the Windows build runs it from (tools/host).
# The digest beside each packed program is the setup's own, computed the
# way the setup checks it.
add_library(kestrune_payload_packer STATIC ${CMAKE_CURRENT_LIST_DIR}/payload_packer.cpp
                                           ${CMAKE_CURRENT_LIST_DIR}/../setup/src/digest.cpp)
target_include_directories(kestrune_payload_packer PUBLIC ${CMAKE_CURRENT_LIST_DIR}
                                                   ${CMAKE_CURRENT_LIST_DIR}/../setup/src)
target_link_libraries(kestrune_payload_packer PUBLIC nlohmann_json::nlohmann_json)

add_executable(pack-payload ${CMAKE_CURRENT_LIST_DIR}/pack_payload_main.cpp)
target_link_libraries(pack-payload PRIVATE kestrune_payload_packer)
