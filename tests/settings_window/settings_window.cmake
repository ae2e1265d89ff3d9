# The Settings screen in the real window: the app, with Binance pointed at a
# loopback fake venue, against a throwaway Secret Service (xvfb-run -a).
add_executable(helix-loopback-window ${CMAKE_CURRENT_LIST_DIR}/loopback_window.cpp)
target_include_directories(helix-loopback-window PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(helix-loopback-window PRIVATE helix_core helix_shell)
helix_use_pch(helix-loopback-window)

helix_test(settings_window GLOB "*_test.cpp"
  DEPS helix_vault helix_fake_binance helix_fakes helix_net helix_crypto helix_base Threads::Threads)
if(TARGET test_settings_window)
  add_dependencies(test_settings_window helix-loopback-window)
  target_compile_definitions(test_settings_window PRIVATE
    HELIX_LOOPBACK_APP_PATH="$<TARGET_FILE:helix-loopback-window>")
  # Without a Secret Service the plain run skips; this one brings its own.
  add_test(NAME settings_window_keychain
    COMMAND dbus-run-session -- bash ${CMAKE_SOURCE_DIR}/tests/vault/with_keyring.sh
            $<TARGET_FILE:test_settings_window> --gtest_color=no)
  set_tests_properties(settings_window_keychain PROPERTIES TIMEOUT 600
    ENVIRONMENT "HELIX_TEST_SECRET_SERVICE=1")
endif()
