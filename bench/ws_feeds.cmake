helix_bench(ws_feeds SOURCES ws_feeds.cpp ws_feeds_reference.cpp DEPS helix_ws simdjson::simdjson)
