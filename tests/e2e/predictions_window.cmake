# The Predictions view's analysis runs with the odds service's and the
# model's keys in a throwaway Secret Service; the plain run skips it.
if(TARGET test_e2e)
  add_test(NAME e2e_analysis_keychain
    COMMAND dbus-run-session -- bash ${CMAKE_SOURCE_DIR}/tests/vault/with_keyring.sh
            $<TARGET_FILE:test_e2e> --gtest_color=no --gtest_filter=AnalysisWindow.*)
  set_tests_properties(e2e_analysis_keychain PROPERTIES TIMEOUT 600
    ENVIRONMENT "HELIX_TEST_SECRET_SERVICE=1")
endif()
