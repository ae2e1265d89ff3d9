# The swap commands and the records they answer with.
helix_library(helix_commands_swap GLOB "swap*.cpp" UNITY
  DEPS helix_order_value helix_dex helix_dex_services helix_rules helix_watcher_app helix_commands_app helix_web3 helix_evm helix_crypto helix_base)
