helix_bench(platform_net SOURCES platform_net.cpp DEPS helix_net helix_fakes)
