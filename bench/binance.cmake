helix_bench(binance SOURCES binance.cpp DEPS helix_broker_binance helix_fake_binance helix_fakes)
