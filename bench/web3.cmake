helix_bench(web3 SOURCES web3.cpp DEPS helix_fake_chain helix_web3 helix_evm helix_fakes helix_base)
