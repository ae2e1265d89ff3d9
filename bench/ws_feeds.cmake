helix_bench(ws_feeds SOURCES ws_feeds.cpp DEPS helix_ws)
