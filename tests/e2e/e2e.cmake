# The end-to-end test: the real zavro-helix under Xvfb (xvfb-run -a).
helix_test(e2e GLOB "*_test.cpp" DEPS helix_fake_binance fmt::fmt nlohmann_json::nlohmann_json Threads::Threads)
if(TARGET test_e2e)
  add_dependencies(test_e2e zavro-helix)
  target_compile_definitions(test_e2e PRIVATE HELIX_APP_PATH="$<TARGET_FILE:zavro-helix>")
endif()
