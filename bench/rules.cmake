helix_bench(rules SOURCES rules.cpp DEPS helix_rules)
