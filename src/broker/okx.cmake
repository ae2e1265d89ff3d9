# The OKX adapter and the process-wide cache of its perpetual-swap contracts.
helix_library(helix_broker_okx GLOB "okx*.cpp" DEPS helix_broker_rest helix_broker helix_crypto helix_net helix_base)
