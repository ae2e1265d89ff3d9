helix_bench(swap_quote SOURCES swap_quote.cpp
  DEPS helix_core helix_fake_chain helix_fake_dex_services helix_fakes)
