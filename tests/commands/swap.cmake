helix_test(commands_swap GLOB "swap*_test.cpp" UNITY
  DEPS helix_core helix_fake_chain helix_fake_dex_services helix_fakes)
