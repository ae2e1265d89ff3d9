# The scriptable venue adapter that the command and rule-loop tests use.
helix_library(helix_fake_adapter SOURCES fake_adapter.cpp DEPS helix_broker helix_base)
target_include_directories(helix_fake_adapter PUBLIC ${CMAKE_SOURCE_DIR}/tests)
