# The assistant's tool catalogue, dispatcher, venue, chart, portfolio and
# swap tools and the news lookup, against the scriptable venue, the loopback
# venue, provider and feed fakes.
helix_test(ai_tools GLOB "*_test.cpp"
  DEPS helix_core helix_ai helix_fakes helix_fake_adapter helix_desktop helix_base)
