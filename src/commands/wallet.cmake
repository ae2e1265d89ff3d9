# The wallet and Hyperliquid commands, and the WalletConnect project of the
# application's build configuration.
set(HELIX_WALLETCONNECT_PROJECT_ID "00000000000000000000000000000000" CACHE STRING
  "The application's WalletConnect cloud project id: 32 lower-case hex digits")
if(NOT HELIX_WALLETCONNECT_PROJECT_ID MATCHES "^[0-9a-f]+$")
  message(FATAL_ERROR "HELIX_WALLETCONNECT_PROJECT_ID must be 32 lower-case hex digits")
endif()
string(LENGTH "${HELIX_WALLETCONNECT_PROJECT_ID}" _helix_wc_length)
if(NOT _helix_wc_length EQUAL 32)
  message(FATAL_ERROR "HELIX_WALLETCONNECT_PROJECT_ID must be 32 lower-case hex digits")
endif()

set(_helix_wallet_gen ${CMAKE_BINARY_DIR}/generated/wallet_generated)
configure_file(${CMAKE_CURRENT_LIST_DIR}/wallet_build_config.hpp.in
  ${_helix_wallet_gen}/commands/wallet_build_config.hpp @ONLY)

helix_library(helix_commands_wallet GLOB "wallet*.cpp" "hyperliquid*.cpp" UNITY
  DEPS helix_web3 helix_watcher_app helix_vault helix_desktop helix_base)
target_include_directories(helix_commands_wallet PRIVATE ${_helix_wallet_gen})
