helix_bench(ai_tools SOURCES ai_tools.cpp
  DEPS helix_core helix_ai helix_fake_adapter helix_fake_news helix_fake_kraken helix_fakes)
