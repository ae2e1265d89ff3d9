# Portfolio rebalancing: records, snapshots, the plan engine, the store,
# the session log and the executor.
helix_library(helix_portfolio GLOB "*.cpp" UNITY
  DEPS helix_order_value helix_rules helix_watcher_app helix_registry helix_broker helix_commands_app helix_ids
  helix_desktop helix_base helix_asio PkgConfig::ICU)
