helix_test(helix DEPS helix_registry helix_ids helix_fake_adapter)
