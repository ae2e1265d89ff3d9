# The wallet as a rebalancing account: its portfolio, its plan and its runs.
helix_library(helix_commands_wallet_rebalance GLOB "*.cpp" UNITY
  DEPS helix_portfolio helix_commands_app helix_registry helix_web3 helix_dex helix_watcher_app helix_desktop
  helix_base helix_asio)
