# The platform layers are several small libraries so that an adapter links
# only what it uses and a change to one layer rebuilds little.

# Asio, its TLS layer and Beast, compiled once for the whole program.
helix_library(helix_asio SOURCES asio_impl.cpp
  DEPS Boost::boost OpenSSL::SSL OpenSSL::Crypto)

helix_library(helix_crypto GLOB "crypto*.cpp" UNITY
  DEPS OpenSSL::Crypto PkgConfig::SECP256K1 PkgConfig::CRYPTOPP)

# Files, JSON helpers, the shared runtime and its clock.
helix_library(helix_base GLOB "fs*.cpp" "json*.cpp" "log*.cpp" "runtime*.cpp" UNITY
  DEPS helix_asio Boost::url)
target_include_directories(helix_base PUBLIC ${DATE_INCLUDE_DIR})

# The coroutine-heavy Beast sessions dominate the build; they wait on the
# network, so full optimisation buys nothing there and costs minutes. They
# are compiled at -O1, in one batch per library: the plain and TLS variants
# share most of Beast's parser and serializer instances.
function(_helix_sessions name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  list(TRANSFORM ARG_SOURCES PREPEND ${CMAKE_CURRENT_LIST_DIR}/)
  add_library(${name} OBJECT ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC nlohmann_json::nlohmann_json fmt::fmt Threads::Threads ${ARG_DEPS})
  helix_use_pch(${name})
  if(CMAKE_BUILD_TYPE STREQUAL "Release")
    target_compile_options(${name} PRIVATE -O1)
  endif()
  _helix_unity(${name} ${CMAKE_CURRENT_LIST_DIR} "")
endfunction()

# HTTP(S) client, WebSocket client and their TLS set-up.
set(_helix_net_sessions http_client.cpp http_client_plain.cpp http_client_tls.cpp http_client_transport.cpp
  ws_client_plain.cpp ws_client_tls.cpp ws_client_tls_open.cpp)
_helix_sessions(helix_net_sessions SOURCES ${_helix_net_sessions}
  DEPS helix_base helix_asio Boost::url OpenSSL::SSL OpenSSL::Crypto)
helix_library(helix_net SOURCES ws_client.cpp tls.cpp
  DEPS helix_base helix_asio Boost::url OpenSSL::SSL OpenSSL::Crypto)
target_link_libraries(helix_net PRIVATE helix_net_sessions)

# The small HTTP and WebSocket server.
_helix_sessions(helix_server_sessions
  SOURCES http_server_plain.cpp http_server_tls.cpp http_server_ws_plain.cpp http_server_ws_tls.cpp
  DEPS helix_base helix_asio Boost::url)
helix_library(helix_server SOURCES http_server.cpp http_server_routes.cpp DEPS helix_base helix_asio Boost::url)
target_link_libraries(helix_server PRIVATE helix_server_sessions)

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
