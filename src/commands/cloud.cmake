# The cloud link commands.
helix_library(helix_commands_cloud SOURCES cloud.cpp DEPS helix_cloud helix_vault helix_desktop helix_base)
