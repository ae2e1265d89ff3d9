# The chart commands: candle history against a loopback chart-data service,
# and the chart tabs, drawings and snapshots on a temporary data folder.
helix_test(commands_chart GLOB "chart*_test.cpp" "drawings*_test.cpp" UNITY
  DEPS helix_core helix_commands_chart helix_venue_fixture helix_fakes helix_net helix_base)
