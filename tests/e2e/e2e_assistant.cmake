# (Named to sort after e2e.cmake, which makes test_e2e.)
# The assistant window runs with the provider's and the fake venue's keys in
# a throwaway Secret Service (the chat reads the provider key there, the
# order tool trades through the keyed venue); the plain run skips it.
if(TARGET test_e2e)
  add_test(NAME e2e_assistant_keychain
    COMMAND dbus-run-session -- bash ${CMAKE_SOURCE_DIR}/tests/vault/with_keyring.sh
            $<TARGET_FILE:test_e2e> --gtest_color=no --gtest_filter=AssistantWindow.*)
  set_tests_properties(e2e_assistant_keychain PROPERTIES TIMEOUT 600
    ENVIRONMENT "HELIX_TEST_SECRET_SERVICE=1")
endif()
