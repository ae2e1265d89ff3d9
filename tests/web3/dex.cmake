helix_test(web3_dex GLOB "uniswap*_test.cpp" "pools*_test.cpp" "aero*_test.cpp" "pharaoh*_test.cpp" "pancake*_test.cpp" UNITY
  DEPS helix_dex helix_fake_chain helix_web3 helix_evm helix_fakes helix_base)
