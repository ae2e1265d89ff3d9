# One synthetic order book per on-chain venue against loopback fakes that
# answer in 50 ms.
helix_bench(onchain SOURCES onchain.cpp
  DEPS helix_broker_onchain helix_fake_chain helix_fake_dex_services helix_dex_services helix_dex helix_web3
  helix_evm helix_fakes helix_base)
