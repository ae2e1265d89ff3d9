helix_bench(onchain SOURCES onchain.cpp
  DEPS helix_broker_onchain helix_fake_chain helix_dex helix_web3 helix_evm helix_fakes helix_base)
