# The on-disk candle cache, one JSON file per time frame, venue and pair.
helix_library(helix_candle_store GLOB "candle_store*.cpp" DEPS helix_base helix_desktop)
