helix_bench(ws_feed_venues SOURCES ws_feed_venues.cpp DEPS helix_ws)
