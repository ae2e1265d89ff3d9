# The assistant's rule tools: the catalogue entries, the tools through the
# dispatcher and through the three providers' loops against their fakes.
helix_test(ai_rules GLOB "*_test.cpp"
  DEPS helix_core helix_ai helix_fakes helix_fake_adapter helix_fake_providers helix_desktop helix_base)
