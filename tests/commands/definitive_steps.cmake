helix_test(commands_definitive_steps GLOB "definitive_steps*_test.cpp"
  DEPS helix_commands_swap helix_dex_services helix_fake_dex_services helix_fake_chain helix_dex helix_web3 helix_evm helix_fakes
  helix_base)
