# The assistant's tool catalogue, dispatcher, venue, chart, portfolio and
# swap tools and the news lookup, against the scriptable venue, the loopback
# venue, provider and feed fakes.
helix_test(ai_tools GLOB "*_test.cpp"
  DEPS helix_core helix_ai helix_fakes helix_fake_adapter helix_fake_news helix_fake_providers helix_fake_kraken helix_fake_chain helix_fake_dex_services helix_desktop helix_base)
# The swap tool against the local node with the real Uniswap contracts.
helix_test(ai_tools_chain GLOB "*_chain.cpp"
  DEPS helix_core helix_ai helix_local_chain helix_fakes helix_dex helix_web3 helix_evm helix_base)
