# Its feed tests share frame names, so they are compiled one by one.
helix_test(ws NO_UNITY DEPS helix_core helix_ws helix_fakes helix_fake_adapter)
