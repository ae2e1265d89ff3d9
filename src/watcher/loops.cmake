# The rules file, the rule order executor, the indicator series and the rule
# loops that watch prices, indicators, schedules, spreads and perpetual PnL.
helix_library(helix_watcher_loops
  GLOB "store*.cpp" "executor*.cpp" "loop_support*.cpp" "indicator*.cpp" "price*.cpp" "schedule*.cpp"
       "spread*.cpp" "venue_pairs*.cpp" "pnl*.cpp" "limit_swap*.cpp" "firing*.cpp"
  UNITY
  DEPS helix_order_value helix_ai_labels helix_rules helix_watcher_app helix_registry helix_broker helix_candle_store helix_commands_app
  helix_commands_swap helix_web3 helix_sync helix_cron helix_ids helix_desktop helix_base)
