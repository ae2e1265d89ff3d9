# The assistant's chat command.
helix_library(helix_commands_chat GLOB "chat.cpp" DEPS helix_ai helix_registry helix_commands_app helix_vault
  helix_watcher_app helix_desktop helix_base)
