helix_test(bridge DEPS helix_bridge helix_commands_mobile helix_core helix_fake_adapter helix_fakes helix_net)
if(TARGET test_bridge)
  # The loopback HTTP and WebSocket clients of the server tests.
  target_sources(test_bridge PRIVATE ${CMAKE_SOURCE_DIR}/tests/platform/http_server_wire_test.cpp)
  target_include_directories(test_bridge PRIVATE ${CMAKE_SOURCE_DIR}/tests/platform)
endif()
