# The venue records, the adapter interface with its defaults and retry rule,
# and the perpetual return computation. Venue adapters add their own fragments.
helix_library(helix_broker GLOB "mod*.cpp" "perp_roi*.cpp" DEPS helix_base)
