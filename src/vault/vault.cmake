# The keychain-backed secret vault.
helix_library(helix_vault GLOB "*.cpp" DEPS helix_desktop helix_base)
