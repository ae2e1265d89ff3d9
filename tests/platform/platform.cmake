helix_test(platform_crypto GLOB "crypto*_test.cpp" UNITY DEPS helix_crypto)
helix_test(platform_base GLOB "fs*_test.cpp" "json*_test.cpp" "log*_test.cpp" "runtime*_test.cpp" "text*_test.cpp" DEPS helix_base)
helix_test(platform_net GLOB "http_client*_test.cpp" "ws_client*_test.cpp" "tls*_test.cpp"
  UNITY_SKIP "http_client_pool_test.cpp"
  DEPS helix_net helix_fakes helix_crypto helix_base)
# The raw loopback clients of the server tests are Beast-heavy: compiled once,
# shared by the server, bridge and benchmark executables.
helix_library(helix_test_wire SOURCES http_server_wire.cpp DEPS helix_server helix_net helix_base)
target_include_directories(helix_test_wire PUBLIC ${CMAKE_SOURCE_DIR}/tests)
helix_test(platform_server GLOB "http_server*_test.cpp" DEPS helix_test_wire helix_server helix_net helix_fakes helix_base)
helix_test(platform_cron GLOB "cron*_test.cpp" DEPS helix_cron)
helix_test(platform_desktop GLOB "app_handle*_test.cpp" "keychain*_test.cpp" "settings_store*_test.cpp"
  "updater*_test.cpp" "opener*_test.cpp" "process*_test.cpp" UNITY
  DEPS helix_desktop helix_fakes)
helix_test(platform_task_group GLOB "task_group*_test.cpp" DEPS helix_base)
