# The wallet window tests (in test_e2e): the real window with its chain
# access on the local node with the real Uniswap contracts.
if(TARGET test_e2e)
  target_link_libraries(test_e2e PRIVATE helix_local_chain helix_fakes helix_commands_swap helix_web3 helix_evm)
endif()
