# The application's settings record and notifications.
helix_library(helix_watcher_app GLOB "notify*.cpp" "settings*.cpp" UNITY
  DEPS helix_ids helix_cloud helix_desktop helix_base)
