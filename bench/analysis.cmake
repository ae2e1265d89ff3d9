helix_bench(analysis SOURCES analysis.cpp DEPS helix_analysis helix_desktop helix_base)
