# The analysis pipeline: the language model's explanation and the
# orchestration from the contract read to the tagged outcome.
helix_library(helix_analysis_pipeline GLOB "llm/*.cpp" "orchestrator/*.cpp" UNITY
  DEPS helix_analysis helix_ai helix_watcher_app helix_vault helix_net helix_base PkgConfig::ICU)
