# The exchange sign-in commands and their provider table.
helix_library(helix_commands_oauth GLOB "oauth*.cpp"
  DEPS helix_exchange_oauth_signin helix_exchange_oauth helix_watcher_app helix_vault helix_sync helix_desktop helix_base)
