# The platform layers are several small libraries so that an adapter links
# only what it uses and a change to one layer rebuilds little.

# Asio, its TLS layer and Beast, compiled once for the whole program.
helix_library(helix_asio SOURCES asio_impl.cpp
  DEPS Boost::boost OpenSSL::SSL OpenSSL::Crypto)

helix_library(helix_crypto GLOB "crypto*.cpp" UNITY
  DEPS OpenSSL::Crypto PkgConfig::SECP256K1 PkgConfig::CRYPTOPP)

# Files, JSON helpers, the shared runtime and its clock.
helix_library(helix_base GLOB "fs*.cpp" "json*.cpp" "runtime*.cpp" UNITY
  DEPS helix_asio Boost::url)
target_include_directories(helix_base PUBLIC ${DATE_INCLUDE_DIR})

# HTTP(S) client, WebSocket client and their TLS set-up.
helix_library(helix_net GLOB "http_client*.cpp" "ws_client*.cpp" "tls*.cpp"
  DEPS helix_base helix_asio Boost::url OpenSSL::SSL OpenSSL::Crypto)

# The small HTTP and WebSocket server.
helix_library(helix_server GLOB "http_server*.cpp"
  DEPS helix_base helix_asio Boost::url)

# Our own cron dialect.
helix_library(helix_cron GLOB "cron*.cpp" DEPS helix_base)

# Keychain, settings store, updater, opener, process control and the
# application handle: the desktop facilities the core expects, without GTK.
helix_library(helix_desktop GLOB "app_handle*.cpp" "keychain*.cpp" "settings_store*.cpp"
  "updater*.cpp" "opener*.cpp" "process*.cpp" UNITY
  DEPS helix_base helix_net helix_crypto PkgConfig::SECRET)

# The window: GTK 3 and WebKitGTK, kept out of the core.
helix_library(helix_shell GLOB "window/*.cpp" UNITY
  DEPS helix_desktop PkgConfig::GTK PkgConfig::WEBKIT)

# The coroutine-heavy Beast sessions dominate the build; they wait on the
# network, so full optimisation buys nothing there and costs minutes.
if(CMAKE_BUILD_TYPE STREQUAL "Release")
  set_source_files_properties(
    ${CMAKE_CURRENT_LIST_DIR}/http_server_plain.cpp
    ${CMAKE_CURRENT_LIST_DIR}/http_server_tls.cpp
    ${CMAKE_CURRENT_LIST_DIR}/http_server_ws_plain.cpp
    ${CMAKE_CURRENT_LIST_DIR}/http_server_ws_tls.cpp
    ${CMAKE_CURRENT_LIST_DIR}/http_client.cpp
    ${CMAKE_CURRENT_LIST_DIR}/http_client_plain.cpp
    ${CMAKE_CURRENT_LIST_DIR}/http_client_tls.cpp
    ${CMAKE_CURRENT_LIST_DIR}/http_client_transport.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ws_client_plain.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ws_client_tls.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ws_client_tls_open.cpp
    PROPERTIES COMPILE_OPTIONS -O1)
endif()
