# The assistant: records, system prompt, the provider clients against their
# loopback fakes, and the chat command through the real dispatcher.
helix_test(ai GLOB "*_test.cpp" DEPS helix_core helix_ai helix_fake_providers helix_fakes helix_desktop helix_base)
if(TARGET test_ai)
  # The whole turns once more with the keys in a throwaway Secret Service.
  add_test(NAME ai_chat_keychain
    COMMAND dbus-run-session -- bash ${CMAKE_SOURCE_DIR}/tests/vault/with_keyring.sh
            $<TARGET_FILE:test_ai> --gtest_color=no --gtest_filter=ChatTurn.*)
  set_tests_properties(ai_chat_keychain PROPERTIES TIMEOUT 600 ENVIRONMENT "HELIX_TEST_SECRET_SERVICE=1")
endif()
