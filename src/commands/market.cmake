# Market and order commands: single-venue reads, orders, instrument lists,
# cross-venue aggregation and the exchange connection test.
helix_library(helix_commands_market GLOB "broker*.cpp" "instruments*.cpp" "exchange*.cpp"
  UNITY UNITY_SKIP "exchange*.cpp"
  DEPS helix_order_value helix_registry helix_broker helix_candle_store helix_commands_app helix_watcher_app
  helix_vault helix_sync helix_ids helix_desktop helix_base)
