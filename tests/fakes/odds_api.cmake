# A loopback The Odds API (version 4) with its credit headers.
helix_library(helix_fake_odds_api GLOB "fake_odds_api*.cpp" DEPS helix_fakes helix_base)
target_include_directories(helix_fake_odds_api PUBLIC ${CMAKE_SOURCE_DIR}/tests)
