# Commands of the application shell: theme, pause, external links, keys,
# settings, and their registration.
helix_library(helix_commands_app
  GLOB "app*.cpp" "theme*.cpp" "pause*.cpp" "external*.cpp" "keys*.cpp" "settings*.cpp" UNITY
  DEPS helix_registry helix_watcher_app helix_vault helix_sync helix_bridge helix_desktop helix_base)
