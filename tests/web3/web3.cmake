helix_test(web3_evm GLOB "evm_*_test.cpp" UNITY DEPS helix_evm)
helix_test(web3 GLOB "chains*_test.cpp" "rpc*_test.cpp" "balances*_test.cpp" "contracts*_test.cpp"
  "session*_test.cpp" "tx*_test.cpp" "hyperliquid*_test.cpp" UNITY
  DEPS helix_fake_chain helix_web3 helix_evm helix_fakes helix_vault helix_desktop helix_base)
helix_test(web3_commands GLOB "commands*_test.cpp" UNITY
  DEPS helix_commands_wallet helix_core helix_fake_chain helix_web3 helix_fakes helix_vault helix_desktop helix_base)
