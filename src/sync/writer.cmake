# The snapshot writer, which pushes the account snapshot to the cloud relay.
helix_library(helix_sync_writer SOURCES writer.cpp DEPS helix_sync_snapshot helix_cloud helix_sync helix_base)
