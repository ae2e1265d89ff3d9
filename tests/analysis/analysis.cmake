# The contract analysis: catalogue, configuration, quota, cache, matching,
# the consensus model and the odds service against its loopback fake.
helix_test(analysis GLOB "config_test.cpp" "quota_test.cpp" "cache_test.cpp" "matching_test.cpp" "quant_test.cpp"
  "odds_test.cpp" "llm_test.cpp" UNITY
  DEPS helix_analysis_pipeline helix_analysis helix_fake_odds_api helix_fake_providers helix_fakes helix_desktop
  helix_vault helix_base)
# The commands through the program's dispatcher.
helix_test(analysis_commands GLOB "*_cmd_test.cpp" UNITY
  DEPS helix_core helix_analysis_pipeline helix_fake_odds_api helix_fake_providers helix_fake_kalshi helix_fakes)
