helix_bench(rule_tools SOURCES rule_tools.cpp DEPS helix_ai helix_core)
