# The venues' display names: the spread watcher uses them without the rest
# of the assistant.
helix_library(helix_ai_labels GLOB "platform_label*.cpp" DEPS helix_base)
# The assistant: records, system prompt, provider clients with their tool
# loop, the tool catalogue and the tools.
helix_library(helix_ai
  GLOB "ai*.cpp" "router*.cpp" "loop*.cpp" "endpoint*.cpp" "claude*.cpp" "openai*.cpp" "gemini*.cpp"
       "tools*.cpp" "tool_*.cpp" "rule_*.cpp" "news*.cpp" UNITY
  DEPS helix_ai_labels helix_watcher_loops helix_watcher_app helix_registry helix_broker helix_commands_app
  helix_commands_market helix_commands_chart helix_commands_swap helix_commands_portfolio
  helix_commands_wallet_rebalance helix_rules helix_web3 helix_vault helix_ids helix_net helix_desktop helix_base
  pugixml::pugixml PkgConfig::ICU)
