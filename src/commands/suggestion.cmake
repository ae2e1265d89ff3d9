# The suggestion box, and the chat webhook of the deployment's build
# configuration that receives the suggestions (none by default).
set(HELIX_SUGGESTION_WEBHOOK_URL "" CACHE STRING
  "Chat webhook (https://.../api/webhooks/{id}/{token}) that receives users' suggestions; empty: none")
set(_helix_suggestion_gen ${CMAKE_BINARY_DIR}/generated/suggestion_generated)
configure_file(${CMAKE_CURRENT_LIST_DIR}/suggestion_build_config.hpp.in
  ${_helix_suggestion_gen}/commands/suggestion_build_config.hpp @ONLY)

helix_library(helix_commands_suggestion GLOB "suggestion*.cpp"
  DEPS helix_analysis helix_desktop helix_net helix_base)
target_include_directories(helix_commands_suggestion PRIVATE ${_helix_suggestion_gen})
