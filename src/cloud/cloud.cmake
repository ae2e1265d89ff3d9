# The cloud relay link: its configuration and its client.
helix_library(helix_cloud GLOB "config*.cpp" "mod*.cpp" DEPS helix_vault helix_desktop helix_net helix_base)
