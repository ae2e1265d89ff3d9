# The on-chain quote venues through the registry and the market commands,
# against the scripted node, the DEX service fakes and the local chain.
helix_test(broker_onchain GLOB "onchain*_test.cpp"
  DEPS helix_broker_onchain helix_fake_chain helix_fake_dex_services helix_local_chain helix_commands_market
  helix_core helix_fake_adapter helix_fakes helix_web3 helix_evm helix_vault helix_net helix_crypto helix_base)
