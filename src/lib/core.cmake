# The core library: the entry, the setup sequence, the dispatcher and the
# command table, and through its dependencies every subsystem.
# run.cpp stays alone: it opens the window, whose library only the program
# links, so the tests must be able to leave its object out.
helix_library(helix_core GLOB "*.cpp" UNITY UNITY_SKIP "run.cpp"
  DEPS
  helix_commands_app
  helix_commands_chat
  helix_commands_market
  helix_commands_oauth
  helix_commands_wallet
  helix_commands_stream
  helix_commands_swap
  helix_commands_rules
  helix_commands_mobile
  helix_commands_cloud
  helix_cloud_link
  helix_sync_writer
  helix_bridge
  helix_watcher_loops
  helix_watcher_event
  helix_commands_portfolio
  helix_commands_analysis
  helix_commands_suggestion
  helix_commands_wallet_rebalance
  helix_commands_mobile
  helix_bridge
  helix_web3
  helix_registry
  helix_watcher_app
  helix_cloud
  helix_vault
  helix_sync
  helix_ids
  helix_desktop helix_net helix_crypto helix_base)
