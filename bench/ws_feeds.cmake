helix_bench(ws_feeds SOURCES ws_feeds.cpp ws_feeds_reference.cpp ws_feed_stages.cpp DEPS helix_ws simdjson::simdjson)
