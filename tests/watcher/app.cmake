helix_test(watcher_app GLOB "notify*_test.cpp" "settings*_test.cpp" UNITY
  DEPS helix_watcher_app helix_vault helix_desktop helix_base)
