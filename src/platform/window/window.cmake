# The window's build-time inputs: the folder whose files become the embedded
# page, and the application configuration's settings. helix_shell itself is
# declared with the other platform layers.

set(HELIX_UI_ASSETS_DIR "${CMAKE_SOURCE_DIR}/ui/placeholder" CACHE PATH
  "Folder whose files are embedded as the window's page (ui/dist once the interface builds)")
set(HELIX_APP_VERSION "0.1.2" CACHE STRING "Application version the updater compares against")
set(HELIX_UPDATER_ENDPOINT "https://updates.zavro.app/helix/latest.json" CACHE STRING
  "HTTPS URL of the updater's release manifest")
# Base64 of the release signing key's minisign public-key file. Releases are
# accepted only when signed by its private key.
set(HELIX_UPDATER_PUBKEY
  "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMEYxQ0E3Q0E3RDlDNTgyOQpSV1FwV0p4OXlxY2NEOUNweFNmK3J0bHF0MWg0bWtJUnplck1uRlVhZ2hBSUkzNXN1UVBhTEtPRwo="
  CACHE STRING "Updater public key")

set(_helix_window_gen ${CMAKE_BINARY_DIR}/generated/window_generated)
configure_file(${CMAKE_CURRENT_LIST_DIR}/build_config.hpp.in ${_helix_window_gen}/build_config.hpp @ONLY)

add_executable(helix_embed_assets ${CMAKE_CURRENT_LIST_DIR}/tools/embed_assets.cpp)

file(GLOB_RECURSE _helix_ui_files CONFIGURE_DEPENDS ${HELIX_UI_ASSETS_DIR}/*)
add_custom_command(
  OUTPUT ${_helix_window_gen}/embedded_assets.cpp
  COMMAND helix_embed_assets ${HELIX_UI_ASSETS_DIR} ${_helix_window_gen}/embedded_assets.cpp
  DEPENDS helix_embed_assets ${_helix_ui_files}
  COMMENT "Embedding the page from ${HELIX_UI_ASSETS_DIR}"
  VERBATIM)

target_sources(helix_shell PRIVATE ${_helix_window_gen}/embedded_assets.cpp)
target_include_directories(helix_shell PRIVATE ${CMAKE_BINARY_DIR}/generated)
