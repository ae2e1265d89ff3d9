# The contract analysis: catalogue, configuration, quota, cache, matching,
# the consensus model and the odds service against its loopback fake.
helix_test(analysis GLOB "*_test.cpp" UNITY
  DEPS helix_analysis helix_fake_odds_api helix_fakes helix_desktop helix_vault helix_base)
