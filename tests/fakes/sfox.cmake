# A loopback sFOX that checks the bearer key as the venue does.
helix_library(helix_fake_sfox GLOB "fake_sfox*.cpp" DEPS helix_fakes helix_base)
target_include_directories(helix_fake_sfox PUBLIC ${CMAKE_SOURCE_DIR}/tests)
