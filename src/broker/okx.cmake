# The OKX adapter and the process-wide cache of its perpetual-swap contracts
# (the OKX DEX quote venue, okx_dex.cpp, is one of the on-chain venues).
helix_library(helix_broker_okx GLOB "okx.cpp" "okx_contracts*.cpp" DEPS helix_broker_rest helix_broker helix_crypto helix_net helix_base)
