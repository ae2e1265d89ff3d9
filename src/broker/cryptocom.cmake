# The Crypto.com Exchange adapter.
helix_library(helix_broker_cryptocom GLOB "cryptocom*.cpp" DEPS helix_broker_rest helix_broker helix_crypto helix_net helix_base)
