helix_bench(shell_core SOURCES shell_core.cpp DEPS helix_registry)
