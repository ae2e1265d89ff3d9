helix_test(ws DEPS helix_core helix_ws helix_fakes helix_fake_adapter)
