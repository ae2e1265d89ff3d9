# The sFOX adapter (production and staging).
helix_library(helix_broker_sfox GLOB "sfox*.cpp" DEPS helix_broker_rest helix_broker helix_net helix_base)
