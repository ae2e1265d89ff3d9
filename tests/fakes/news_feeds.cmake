# Loopback RSS 2.0 and Atom feeds for the news lookup.
helix_library(helix_fake_news SOURCES fake_news_feeds.cpp DEPS helix_fakes helix_base)
target_include_directories(helix_fake_news PUBLIC ${CMAKE_SOURCE_DIR}/tests)
