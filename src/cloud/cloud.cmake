# The cloud relay link's configuration.
helix_library(helix_cloud GLOB "config*.cpp" DEPS helix_vault helix_desktop helix_base)
