# The wallet rebalance carried out on a local node with the real Uniswap
# contracts: valuation through route quotes, and every leg sent as a real
# swap by a test that plays the wallet.
helix_test(wallet_chain GLOB "wallet_*.cpp"
  DEPS helix_local_chain helix_core helix_fake_adapter helix_fakes helix_dex helix_web3 helix_evm helix_net helix_crypto
  helix_base)
