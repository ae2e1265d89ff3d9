# The rule records and their JSON form (the strict record readers and the
# ordered writers that other stored records reuse).
helix_library(helix_rules GLOB "types*.cpp" "json_rules*.cpp" UNITY UNITY_SKIP "json_rules*.cpp"
  DEPS helix_base helix_cron helix_ids PkgConfig::ICU)
