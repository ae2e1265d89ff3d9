# Loopback Anthropic Messages, OpenAI Chat Completions and Gemini
# generateContent APIs, scripted round by round.
helix_library(helix_fake_providers SOURCES fake_providers.cpp DEPS helix_fakes helix_server helix_base)
target_include_directories(helix_fake_providers PUBLIC ${CMAKE_SOURCE_DIR}/tests)
