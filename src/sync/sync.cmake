# Snapshot sync: for now only the process-wide change flag.
helix_library(helix_sync GLOB "writer_flag*.cpp")
