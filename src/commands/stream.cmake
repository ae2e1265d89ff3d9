# The stream commands over the live feeds.
helix_library(helix_commands_stream GLOB "stream*.cpp" DEPS helix_ws helix_ids helix_desktop helix_base)
