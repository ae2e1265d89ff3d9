# The DEX service clients: Definitive orders, the SushiSwap swap API, OKX DEX
# aggregator quotes and GeckoTerminal candles.
#
# The application's Definitive API key, a deployment value like the updater
# key: empty leaves Definitive out of swap quotes until the environment
# variable of the same name gives one at run time.
set(HELIX_DEFINITIVE_API_KEY "" CACHE STRING
  "The application's Definitive API key (four lower-case letters, _, a UUID with _ for -), or empty")
include(DefinitiveKey)
helix_definitive_key_ok("${HELIX_DEFINITIVE_API_KEY}" _helix_definitive_key_ok)
if(NOT HELIX_DEFINITIVE_API_KEY STREQUAL "" AND NOT _helix_definitive_key_ok)
  # The value itself is not printed: it is a credential.
  message(FATAL_ERROR "HELIX_DEFINITIVE_API_KEY is not a Definitive API key")
endif()
set(_helix_web3_gen ${CMAKE_BINARY_DIR}/generated/web3_generated)
configure_file(${CMAKE_CURRENT_LIST_DIR}/definitive_build_config.hpp.in
  ${_helix_web3_gen}/web3/definitive_build_config.hpp @ONLY)

helix_library(helix_dex_services GLOB "dex_service*.cpp" "definitive*.cpp" "sushi*.cpp" "okx_dex*.cpp"
  "geckoterminal*.cpp" UNITY
  DEPS helix_dex helix_web3 helix_evm helix_vault helix_net helix_asio helix_crypto helix_base)
target_include_directories(helix_dex_services PRIVATE ${_helix_web3_gen})
