helix_bench(kraken SOURCES kraken.cpp DEPS helix_broker_kraken helix_fake_kraken helix_fakes)
