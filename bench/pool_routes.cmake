helix_bench(pool_routes SOURCES pool_routes.cpp DEPS helix_fake_chain helix_dex helix_web3 helix_evm helix_fakes helix_base)
