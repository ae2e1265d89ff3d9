# Every order path against recording venues of each kind: the ticket, the
# page, the assistant, the phone, the relay, the rules and the rebalancer.
helix_test(commands_order_paths GLOB "order_paths*_test.cpp"
  DEPS helix_core helix_bridge helix_cloud_link helix_fake_adapter helix_fakes helix_net)
if(TARGET test_commands_order_paths)
  target_link_libraries(test_commands_order_paths PRIVATE helix_test_wire)
  target_include_directories(test_commands_order_paths PRIVATE ${CMAKE_SOURCE_DIR}/tests/platform)
endif()
