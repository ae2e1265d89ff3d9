# The chart's commands: candle history from the sFOX chart-data service, the
# saved chart tabs and drawings, and the published chart snapshots.
helix_library(helix_commands_chart GLOB "chart*.cpp" "drawings*.cpp" UNITY
  DEPS helix_broker_sfox helix_broker_rest helix_broker helix_desktop helix_base)
