# The end-to-end test: the real zavro-helix under Xvfb (xvfb-run -a).
helix_test(e2e GLOB "*_test.cpp"
  DEPS helix_fake_binance helix_fake_bitfinex helix_fake_odds_api helix_fake_providers helix_fake_sfox helix_vault fmt::fmt nlohmann_json::nlohmann_json Threads::Threads)
if(TARGET test_e2e)
  add_dependencies(test_e2e zavro-helix)
  target_compile_definitions(test_e2e PRIVATE HELIX_APP_PATH="$<TARGET_FILE:zavro-helix>")
  # The market window runs with the venue's keys in a throwaway Secret
  # Service; the plain run skips it.
  add_test(NAME e2e_market_keychain
    COMMAND dbus-run-session -- bash ${CMAKE_SOURCE_DIR}/tests/vault/with_keyring.sh
            $<TARGET_FILE:test_e2e> --gtest_color=no --gtest_filter=MarketWindow.*)
  set_tests_properties(e2e_market_keychain PROPERTIES TIMEOUT 600
    ENVIRONMENT "HELIX_TEST_SECRET_SERVICE=1")
endif()
