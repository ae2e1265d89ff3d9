helix_bench(okx SOURCES okx.cpp DEPS helix_broker_okx helix_fake_okx helix_fakes)
