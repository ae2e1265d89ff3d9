helix_test(vault DEPS helix_vault helix_desktop helix_base)
# The same contract against a real Secret Service: a throwaway gnome-keyring
# in a private D-Bus session.
add_test(NAME vault_secret_service
  COMMAND dbus-run-session -- bash ${CMAKE_CURRENT_LIST_DIR}/with_keyring.sh
          $<TARGET_FILE:test_vault> --gtest_color=no --gtest_filter=SecretService/*)
set_tests_properties(vault_secret_service PROPERTIES TIMEOUT 600
  ENVIRONMENT "HELIX_TEST_SECRET_SERVICE=1")
