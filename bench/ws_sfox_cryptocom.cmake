helix_bench(ws_sfox_cryptocom SOURCES ws_sfox_cryptocom.cpp DEPS helix_ws)
