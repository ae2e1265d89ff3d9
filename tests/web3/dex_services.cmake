helix_test(web3_dex_services GLOB "dex_service*_test.cpp" "definitive*_test.cpp" "sushi*_test.cpp"
  "okx_dex*_test.cpp" "geckoterminal*_test.cpp" UNITY
  DEPS helix_dex_services helix_fake_dex_services helix_dex helix_web3 helix_evm helix_fakes helix_vault helix_base)
# The configuration's check of the built-in Definitive key, run as a script.
add_test(NAME web3_definitive_key_rule COMMAND ${CMAKE_COMMAND} -P ${CMAKE_CURRENT_LIST_DIR}/definitive_key_check.cmake)
