# The provider side of a browser sign-in: token service, consent reading,
# a recording opener and a raw browser.
helix_library(helix_fake_oauth GLOB "fake_oauth*.cpp" DEPS helix_fakes helix_crypto helix_base Boost::url)
target_include_directories(helix_fake_oauth PUBLIC ${CMAKE_SOURCE_DIR}/tests)
