helix_bench(ai SOURCES ai.cpp DEPS helix_ai)
