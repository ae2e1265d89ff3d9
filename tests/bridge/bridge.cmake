helix_test(bridge GLOB "*_test.cpp" DEPS helix_bridge helix_commands_mobile helix_core helix_fake_adapter helix_fakes helix_net)
if(TARGET test_bridge)
  # The loopback HTTP and WebSocket clients of the server tests.
  target_sources(test_bridge PRIVATE ${CMAKE_SOURCE_DIR}/tests/platform/http_server_wire_test.cpp)
  target_include_directories(test_bridge PRIVATE ${CMAKE_SOURCE_DIR}/tests/platform)
endif()

# The loopback bridge that the curl run of scripts/test talks to.
add_executable(bridge_host ${CMAKE_CURRENT_LIST_DIR}/bridge_host.cpp)
target_include_directories(bridge_host PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(bridge_host PRIVATE helix_bridge helix_core helix_asio)
