# The base of the venue adapter tests: fake venue, frozen clock, fixed
# credentials and the table of failure forms.
helix_library(helix_venue_fixture SOURCES venue_fixture.cpp
  DEPS helix_fakes helix_broker_rest helix_net helix_base GTest::gmock GTest::gtest)
target_include_directories(helix_venue_fixture PUBLIC ${CMAKE_SOURCE_DIR}/tests)
