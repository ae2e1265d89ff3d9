helix_bench(dex SOURCES dex.cpp DEPS helix_fake_chain helix_dex helix_web3 helix_evm helix_fakes helix_base)
