# The rebalancing commands.
helix_library(helix_commands_portfolio GLOB "portfolio*.cpp"
  DEPS helix_portfolio helix_registry helix_commands_app helix_watcher_app helix_desktop helix_base)
