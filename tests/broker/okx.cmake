# The OKX tests are part of test_broker; the end-to-end ones drive the
# command table and the registry.
target_link_libraries(test_broker PRIVATE helix_broker_okx helix_fake_okx helix_commands_market helix_core)
