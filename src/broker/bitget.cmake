# The Bitget spot adapter.
helix_library(helix_broker_bitget GLOB "bitget*.cpp" DEPS helix_broker_rest helix_broker helix_crypto helix_net helix_base)
