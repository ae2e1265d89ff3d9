helix_bench(bitget SOURCES bitget.cpp DEPS helix_broker_bitget helix_fake_bitget helix_fakes)
