# The analysis commands: the contract analysis and its data services.
helix_library(helix_commands_analysis GLOB "analysis*.cpp"
  DEPS helix_analysis_pipeline helix_analysis helix_vault helix_desktop helix_base)
