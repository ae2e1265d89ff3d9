# EVM primitives shared by every on-chain area: 256-bit integers, addresses,
# the ABI, EIP-712 and signatures.
helix_library(helix_evm GLOB "evm_*.cpp" UNITY DEPS helix_crypto Boost::boost)

# Chain and token tables, the JSON-RPC client, balances, the allow-list, the
# wallet session, tracked transactions and Hyperliquid signing and approval.
helix_library(helix_web3
  GLOB "chains*.cpp" "rpc*.cpp" "balances*.cpp" "contracts*.cpp" "clock*.cpp" "session*.cpp" "tx*.cpp"
       "hyperliquid*.cpp" UNITY
  DEPS helix_evm helix_watcher_app helix_vault helix_desktop helix_net helix_asio helix_crypto helix_base)
