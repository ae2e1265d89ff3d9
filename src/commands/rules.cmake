# The page's rule commands.
helix_library(helix_commands_rules GLOB "rules*.cpp" DEPS helix_watcher_loops helix_sync helix_base)
