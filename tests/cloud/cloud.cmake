helix_test(cloud GLOB "*_test.cpp"
  DEPS helix_commands_cloud helix_cloud_link helix_sync_writer helix_core helix_fake_adapter helix_fakes)
