# The stored result of an exchange sign-in.
helix_library(helix_exchange_oauth GLOB "tokens*.cpp" DEPS helix_vault helix_base)
