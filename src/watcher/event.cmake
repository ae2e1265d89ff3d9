# The event rule loop: it asks the assistant whether an awaited event has
# happened, so it stands apart from the other loops, which the assistant's
# own tools build on.
helix_library(helix_watcher_event GLOB "event*.cpp"
  DEPS helix_ai helix_watcher_loops helix_commands_portfolio helix_commands_wallet_rebalance helix_portfolio
  helix_vault helix_registry helix_broker helix_watcher_app helix_desktop helix_base PkgConfig::ICU)
