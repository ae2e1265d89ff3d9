helix_bench(platform_crypto SOURCES platform_crypto.cpp DEPS helix_crypto)
